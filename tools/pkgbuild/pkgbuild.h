// Package builder: writes a language data package ("QOBE") from a small
// text manifest, so that language data is built from readable sources.
//
// The manifest holds one instruction per line; blank lines and lines that
// begin with '#' are skipped, fields are separated by blanks, and file names
// are relative to the manifest's folder:
//
//   entry NAME FILE
//       an entry NAME holding the bytes of FILE as they are;
//   sysdct NAME DICT=FILE[:utf16hex|:cp936] [block:BLOCK=FILE] ...
//       an entry NAME holding a system dictionary (compiled with the
//       dictionary compiler) with one dictionary DICT per table FILE; with
//       ":utf16hex" the table's keys (UTF-8) are stored in the hexadecimal
//       UTF-16 form, four lower-case digits per unit ("Dr." as
//       "00440072002e"), as the abbreviation dictionary "neosnbs" is read;
//       with ":cp936" in code page 936 (ASCII as it is, every other
//       character in its two bytes; one without them is refused), as the
//       mixed-script word parser looks words up; "block:BLOCK=FILE" adds
//       the raw block BLOCK holding the bytes of FILE (the word parser's
//       transliteration table "xlit23", which tools/cpgen writes);
//   ppdata NAME FILE
//       an entry NAME holding the preprocessing data ("PP" chunk file)
//       compiled from the source FILE (docs/ppdata.md);
//   tokn NAME FILE
//       an entry NAME holding the token-normalisation data ("TOKN" chunk
//       file) compiled from the source FILE (docs/tokn.md);
//   rettt NAME FILE
//       an entry NAME holding the text rule set FILE compiled into its
//       binary form (tools/rettt_c); a text rule set goes in as a plain
//       entry;
//   detr NAME TREE=SOURCE [TREE=SOURCE ...]
//       an entry NAME holding a decision-tree file ("DETR") with one tree
//       TREE per source: a tree source (docs/detr.md), or "train:LIST", the
//       tree the decision-tree trainer grows from the pronunciation list
//       LIST;
//   depes NAME FILE
//       an entry NAME holding a depes grammar file assembled from the
//       grammar source FILE (tools/depesasm, docs/depes.md);
//   phmp NAME FILE
//       an entry NAME holding a phoneme-map file ("PHMP", tools/phmpw)
//       written from the map tables of FILE;
//   udict NAME FILE
//       an entry NAME holding a compressed user dictionary compiled from
//       the source FILE (docs/udict.md), for resources loaded through the
//       stream broker;
//   separator HH
//       the byte (two hexadecimal digits) that separates the fields of a
//       value in the dictionaries of the sysdct lines after it (',' until
//       set).
//
// A table is tab-separated text, one "key<TAB>value" per line; blank lines
// and lines that begin with '#' are skipped. A key on several lines gets
// several values, in line order (stored under the key, then the key with
// 0x17 "1", 0x17 "2", ..., as the lexicon looks them up). In keys and values
// "\t", "\n", "\\" and "\xHH" stand for a tab, a newline, a backslash and the
// byte HH.
//
// The library looks an entry up by its name lower-cased (Windows-1252, the
// whole 8-bit range) with every '/' turned into '_'; the manifest's names are
// stored in that form by the library's own lower-casing, so a manifest writes
// them as the modules ask for them ("sysdct/smp/main" is stored as
// "sysdct_smp_main"). Two lines whose names are stored alike, and an entry
// without bytes, are refused: the library would find only the first, and it
// refuses a package with an empty entry. The package has the version 5.2.1.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pkgbuild {

struct PackageEntry {
    std::string name;
    std::vector<uint8_t> data;
};

// The name under which the library finds an entry: '/' as '_', every other
// byte lower-cased by the library's own rule (Windows-1252, the whole 8-bit
// range), so that a look-up of the manifest's name finds the entry.
std::string storedName(const std::string &name);

// The package bytes of the entries, in order.
std::vector<uint8_t> writePackage(const std::vector<PackageEntry> &entries);

// The entries of package bytes (the inverse of writePackage, region
// records skipped); false with a message for bytes that are not a package.
bool readPackage(const std::vector<uint8_t> &bytes, std::vector<PackageEntry> *pEntries, std::string *pError);

// The (key, value) pairs of a table's text; false with a message naming the
// line for a line without a tab, an empty key or a bad escape.
bool parseTable(const std::string &text, std::vector<std::pair<std::string, std::string>> *pPairs,
                std::string *pError);

// A UTF-8 key (Basic Multilingual Plane) as four lower-case hexadecimal
// digits per UTF-16 unit; false for text that is not such UTF-8.
bool utf16HexKey(const std::string &key, std::string *pOut);

// The entries of the manifest file; false with a message naming the file
// and line of the first fault (unknown instruction, missing file, a table
// or dictionary the compiler refuses, an empty entry, a duplicate name, a
// name or data too long for the package's length fields, a preprocessing
// source the compiler refuses). A relative source file that is not beside
// the manifest is taken from the first of `searchDirs` that has it (tables
// the build generates).
bool buildEntries(const std::string &manifestPath, std::vector<PackageEntry> *pEntries, std::string *pError,
                  const std::vector<std::string> &searchDirs = {});

// buildEntries and writePackage, the result written to `outputPath`.
bool buildPackageFile(const std::string &manifestPath, const std::string &outputPath, std::string *pError,
                      const std::vector<std::string> &searchDirs = {});

}  // namespace pkgbuild
