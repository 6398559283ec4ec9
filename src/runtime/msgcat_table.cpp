// The message catalogue's one table: every message id the library reports,
// with its severity (1 most severe to 5) and its text.
//
// Rows stay sorted by ascending id (checked when compiling); each module adds
// its rows in the block of its message ids. Severities 4 and 5 never reach
// the host.
#include "runtime/msgcat.h"

#include <iterator>

namespace nlex {

namespace {

// The W<"..."> shorthand keeps the rows readable.
template <MsgCatLiteral L>
constexpr const WChar *W() {
    // The literal is a template argument, so its characters live in a constant object with static
    // storage, and the returned pointer stays valid for the whole run. Equal literals are the same
    // template argument and therefore share one array: every "Out of memory" row points at the
    // same 14 units, 13 characters and the terminating NUL. Nothing may tell two messages apart by
    // comparing text pointers; the id is the only key. The length is deduced from the literal, so
    // a text can be edited without adjusting a size anywhere.
    return msgcat_W<L>();
}

// Each row is id, severity, text, in the field order of MsgCatEntry. Order by id wins over
// grouping by module, which is why one module's rows can appear in several places: the INETSPI
// rows stand at 100, from 525 and from 12000. A new row goes between its numeric neighbours, even
// if that splits a group. Gaps are allowed: 286 has no row, so msgcat_GetText answers it with
// "UNKNOWN" and severity 2. Different ids may carry the same text, as 11001 and 11004 do. A long
// text may be split into adjacent u"" pieces, which the compiler joins into one literal before W
// sees it.
constexpr MsgCatEntry kTable[] = {
    // OS data access and URI fetch ("INETSPI").
    {100, 2, W<u"Out of memory">()},

    // Module registry and data package ("NLEXAPI"); 286, 298 and 300 have no
    // text.
    {200, 2, W<u"Out of memory">()},
    {263, 2, W<u"Cannot load a component, its interface query failed">()},
    {275, 2, W<u"Cannot load a data component, OS data open failed">()},

    // OS data access and URI fetch ("INETSPI"), continued.
    {525, 2, W<u"Out of memory">()},
    {526, 2, W<u"Internet fetch mode is not supported">()},
    {527, 3, W<u"File open for read failed">()},
    {528, 2, W<u"Internet fetch property storage failed">()},
    {529, 3, W<u"File read failed">()},
    {530, 3, W<u"File close failed">()},

    // Regular-expression wrapper ("PCRE").
    {1000, 2, W<u"Out of memory">()},
    {1001, 2, W<u"Internal error, attempted to get memory with an uninitialized frame block">()},
    {1002, 2, W<u"Regular expression could not be parsed, exceeded the maximum number of memory blocks">()},
    {1003, 2, W<u"Internal error, attempted to free memory with an uninitialized frame block">()},
    {1004, 2, W<u"Internal error, freed an unallocated block">()},

    // Preprocessing data and escape sequences ("PP").
    {1800, 2, W<u"PP : error loading data file">()},
    {1801, 2, W<u"PP : expected transcoding information">()},
    {1802, 2, W<u"PP : unexpected transcoding function">()},
    {1803, 2, W<u"PP : expected transliteration information">()},
    {1804, 2, W<u"PP : cannot load transliteration data">()},
    {1805, 2, W<u"PP : escape sequence data not loaded">()},
    {1806, 2, W<u"PP : no wparser loaded">()},
    {1807, 2, W<u"PP : could not initialize wparser object">()},
    {1808, 2, W<u"PP : end of sentence data not loaded">()},
    {1809, 2, W<u"PP : at least one word dictionary expected">()},
    {1810, 2, W<u"PP : wparser symbol data expected">()},
    {1811, 2, W<u"PP : wparser broker string expected">()},

    // The "pp/text" stage ("STDPP").
    {1900, 2, W<u"Could not open the UTF-16 input text stream">()},
    {1901, 2, W<u"Could not open the output text stream">()},
    {1902, 2, W<u"Could not open the output marker stream">()},
    {1903, 2, W<u"Input text format is not supported">()},
    {1922, 2, W<u"PP: Misaligned phoneme marker">()},
    {1924, 2, W<u"PP: Invalid argument">()},

    // Component timing statistics ("CompStats").
    {2688, 2, W<u"Out of memory">()},
    {2689, 2, W<u"Invalid clock for compstats_Start">()},
    {2690, 2, W<u"Clock start stack overflow">()},
    {2691, 2, W<u"Invalid clock for compstats_Stop">()},
    {2692, 2, W<u"Clock stop with no matching start">()},

    // User-dictionary manager ("DCTEG").
    {4400, 2, W<u"Out of memory">()},
    {4403, 2, W<u"Dictionary load failed, MIME content type is not supported">()},
    {4408, 2, W<u"Dictionary load failed, neither a URI nor in-memory data was provided">()},
    {4410, 2, W<u"Dictionary unload failed, remove from dictionary list failed">()},
    {4411, 2, W<u"Enable dictionary failed, could not move the dictionary in the dictionary list">()},
    {4412, 2, W<u"Disable dictionary failed, could not move the dictionary in the dictionary list">()},
    {4413, 2, W<u"Dictionary lookup failed, MIME content type is not supported">()},
    {4415, 2, W<u"Dictionary load failed, Internet fetch did not return the MIME content type">()},
    {4418, 2, W<u"Dictionary load failed, add to dictionary list failed">()},
    {4476, 2, W<u"Dictionary lookup failed, unexpected content type for the value">()},

    // Text-to-text rule sets ("RETTT"); 11002 and 11027 are also the
    // regular-expression failure rule of every wrapper user, under its tag.
    {11000, 2, W<u"Invalid argument for sub_Append">()},
    {11001, 2, W<u"String would exceed limit">()},
    {11002, 2, W<u"Out of memory">()},
    {11003, 2, W<u"Invalid argument for sub_AppendSubstitute">()},
    {11004, 2, W<u"String would exceed limit">()},
    {11006, 2, W<u"Can't compile rule">()},
    {11008, 2, W<u"Skipping line with too many characters">()},
    {11010, 2, W<u"Ruleset read error">()},
    {11011, 2, W<u"Invalid separator">()},
    {11015, 2, W<u"Ruleset parse failed: Invalid start tag">()},
    {11016, 2, W<u"Ruleset parse failed: Ignoring unknown option">()},
    {11018, 2, W<u"Ruleset parse failed: Ignoring trailing string">()},
    {11020, 2, W<u"Ruleset header parse failed: Missing [header] section title">()},
    {11021, 2, W<u"Ruleset header parse failed: Duplicate language attribute">()},
    {11022, 2, W<u"Ruleset header parse failed: Missing language attribute">()},
    {11023, 2, W<u"Ruleset vector add failed">()},
    {11024, 2, W<u"Ruleset vector remove failed">()},
    {11025, 2, W<u"Ruleset vector get element failed">()},
    {11026, 2, W<u"Ruleset internal error">()},
    {11027, 2, W<u"Ruleset execution failed">()},

    // OS data access and URI fetch ("INETSPI"), continued.
    {12000, 2, W<u"URI fetch failed, invalid Internet fetch object">()},
    {12001, 2, W<u"URI fetch failed, document is too large">()},
    {12003, 2, W<u"URI fetch failed, document had a length of 0">()},

    // Input transcoder and marker mapper ("XCODER").
    {15000, 2, W<u"Out of memory">()},
    {15004, 2, W<u"Input transcoder open failed">()},
    {15015, 2, W<u"Transcode between character sets failed, buffer overflow">()},
    {15024, 2, W<u"Could not get the synthstream interface">()},
    {15025, 2, W<u"Could not get the native character type">()},
    {15026, 2, W<u"Could not open an input stream">()},
    {15027, 2, W<u"Could not open an output stream">()},
    {15028, 2, W<u"Could not get the remaining input bytes for an input stream">()},
    {15029, 2, W<u"Could not get the stream position">()},
    {15030, 2, W<u"Could not read from an input stream">()},
    {15031, 2, W<u"Could not write to an output stream">()},

    // Pipeline definition and pipeline open ("NLEXAPI").
    {16000, 2, W<u"Out of memory">()},
    {16001, 2, W<u"Synthesis component open failed">()},
    {16002, 2, W<u"Synthesis component close failed">()},
    {16038, 2, W<u"Resource load failed">()},
    {16039, 2, W<u"Resource load failed, component does not support resource loads">()},
    {16041, 2, W<u"Resource unload failed">()},
    {16072, 2,
     W<u"Could not load the synthesis pipeline. This is usually because the requested voice is not installed.">()},
    {16077, 3,
     W<u"Resource load failed, could not find a component to handle the requested MIME content type">()},
    {16091, 2, W<u"Could not load a synthesis pipeline, invalid sub-tag in the pipeline file's COMPONENTS section">()},
    {16092, 2,
     W<u"Could not load a synthesis pipeline, a component in the pipeline file's COMPONENTS section has an invalid "
       u"value">()},
    {16093, 3,
     W<u"Invalid resource in the RESOURCES section of a synthesis pipeline file, invalid sub-tag name">()},
    {16094, 3, W<u"Invalid resource in the RESOURCES section of a synthesis pipeline file, value must be a URI">()},
    {16095, 3,
     W<u"Invalid resource in the RESOURCES section of a synthesis pipeline file, must have a content-type "
       u"attribute">()},
    {16099, 2, W<u"Could not load a synthesis pipeline, syntax error in the pipeline file's OBJECTS section">()},
    {16100, 2, W<u"Could not close a loaded object">()},
    {16101, 2, W<u"Could not unregister a loaded object">()},

    // Linguistic database ("LINGDB").
    {20000, 2, W<u"Out of memory">()},
    {20003, 2, W<u"Attempt to reset non_empty db">()},
    {20004, 2, W<u"Failed to realloc record list">()},
    {20005, 2, W<u"Invalid child key parameter">()},
    {20006, 2, W<u"Invalid child/parent type">()},
    {20007, 2, W<u"Attempt to create multiple sentence records (next)">()},
    {20008, 2, W<u"Attempt to create multiple sentence records (prev)">()},
    {20009, 2, W<u"No parent record">()},
    {20010, 2, W<u"Invalid child/parent relationship">()},
    {20011, 2, W<u"Child not found and must exist">()},
    {20012, 2, W<u"Invalid record type">()},
    {20013, 2, W<u"No word record exists">()},
    {20016, 2, W<u"Invalid record or field requested">()},
    {20017, 2, W<u"Field contents are undefined">()},
    {20018, 2, W<u"Missing child pointer in parent">()},
    {20019, 2, W<u"Exceeded maximum database records">()},
    {20020, 2, W<u"Null pointer encountered">()},
    {20021, 2, W<u"Attempt to delete the sentence record">()},
    {20030, 2, W<u"Coold not add a child record, too many children">()},

    // Stream broker ("SYNTHSTREAM").
    {22000, 2, W<u"Out of memory">()},
    {22001, 2, W<u"Synthesis stream handles are still open while closing">()},
    {22002, 2, W<u"Synthesis stream could not be created, duplicate stream">()},
    {22003, 2, W<u"Synthesis stream read handle close failed, could not find the stream">()},
    {22004, 2, W<u"Synthesis stream buffer overrun on read">()},
    {22005, 2, W<u"Synthesis stream buffer overrun on write">()},
    {22006, 2, W<u"Invalid arguments to a synthesis stream function">()},
    {22007, 2, W<u"Invalid synthesis stream open mode">()},
    {22008, 2, W<u"Invalid operation for a synthesis stream read handle">()},
    {22009, 2, W<u"Invalid operation for a synthesis stream write handle">()},
    {22011, 2, W<u"Synthesis read failed, data no longer available">()},
    {22014, 2,
     W<u"Component called read for a data type with deep copied pointers, switch to the read direct functions "
       u"otherwise synthstream cannot properly recover the memory">()},

    // Token normaliser's data ("TOKENTN").
    {24001, 2, W<u"TokenTN: Apply CHECK error - no function to call (main cause is incorrect nesting of rules)">()},
    {24002, 2, W<u"TokenTN: invalid domain number">()},
    {24003, 2, W<u"TokenTN: invalid dictionary value">()},
    {24004, 2, W<u"TokenTN: empty orthographic field for word">()},
    {24006, 2, W<u"TokenTN: invalid arg string, cannot convert to integer">()},
    {24007, 2, W<u"TokenTN: badly formatted argument string, expected space">()},
    {24008, 2, W<u"TokenTN: illegal matchIndex">()},
    {24010, 2, W<u"TokenTN: error calling fe_depes_SetLayer">()},
    {24011, 2, W<u"TokenTN: error calling fe_depes_SetMarker">()},
    {24012, 2, W<u"TokenTN: error calling fe_depes_ExecModule">()},
    {24013, 2, W<u"TokenTN: error calling fe_depes_GetMarker">()},
    {24014, 2, W<u"TokenTN: error calling fe_depes_GetLayer 0">()},
    {24015, 2, W<u"TokenTN: cant find expansion function">()},
    {24016, 2, W<u"TokenTN: expansion evaluated to NULL">()},
    {24017, 3, W<u"TokenTN: could not assign remapped word position for word">()},
    {24018, 2, W<u"TokenTN: error moving to previous TOKEN record">()},
    {24019, 2, W<u"TokenTN: error saving TOKEN record">()},
    {24020, 2, W<u"TokenTN: error deleting subsumed TOKEN records">()},
    {24021, 2, W<u"TokenTN: failure to open pcre resource">()},
    {24022, 2, W<u"TokenTN: failure to open dictionary resource">()},
    {24023, 2, W<u"TokenTN: failure to open depes resource">()},
    {24024, 2, W<u"TokenTN: cant assign identifiers for processing">()},
    {24028, 2, W<u"TokenTN: invalid domain number">()},
    {24029, 2, W<u"TokenTN: failure in applying token expansions">()},
    {24030, 2, W<u"TokenTN: error in reading token from pos from lingdb">()},
    {24031, 2, W<u"TokenTN: error in reading token to pos from lingdb">()},
    {24032, 2, W<u"TokenTN: error in reading token type from lingdb">()},
    {24033, 2, W<u"TokenTN: error deleting token from lingdb">()},
    {24034, 2, W<u"TokenTN: no sentence record in lingdb">()},
    {24035, 2, W<u"TokenTN: call to getMem when memory not initialized">()},
    {24036, 2, W<u"TokenTN: error increasing memory, exceeded maxblocks">()},
    {24037, 2, W<u"TokenTN: invalid domain index">()},
    {24038, 2, W<u"TokenTN: couldnt find active domain">()},
    {24039, 2, W<u"TokenTN: error opening function map">()},
    {24041, 2, W<u"TokenTN: domain block index out of range">()},
    {24042, 2, W<u"TokenTN: domain number out of range">()},
    {24043, 2, W<u"TokenTN: priority list number out of range">()},
    {24044, 2, W<u"TokenTN: error reading data file">()},
    {24045, 2, W<u"TokenTN: error assigning dynamic token domain numbers">()},
    {24048, 2, W<u"TokenTN: Out of Memory">()},
    {24049, 2, W<u"TokenTN: Invalid argument">()},
    {24051, 2, W<u"TokenTN: failure initializing pcre resource">()},
    {24052, 2, W<u"TokenTN: error in reading binary file">()},
    {24053, 2, W<u"TokenTN: mismatch in ESC normal mapping">()},
    {24054, 2, W<u"TokenTN: missing ESC normal mapping">()},
    {24055, 2, W<u"TokenTN: bad linguistic database position">()},
    {24056, 2, W<u"TokenTN: Could not load a data file, invalid language identifier index">()},
    {24057, 2, W<u"TokenTN: Could not load a data file">()},
    {24058, 2, W<u"TokenTN: error calling fe_depes_GetLayer 1">()},
    {24059, 3, W<u"TokenTN: mismatch in langmap and expansion string">()},
    {24061, 3, W<u"TokenTN: inconsistent language mapping length">()},

    // RIFF chunk reader ("RIFFREADER").
    {27000, 2, W<u"Out of memory">()},
    {27002, 2, W<u"File open for read failed, file access error">()},
    {27004, 2, W<u"File open for read failed, invalid data header">()},
    {27005, 2, W<u"File open for read failed, incorrect data file type">()},
    {27006, 2, W<u"File open for read failed, data file version not found">()},
    {27008, 2, W<u"File open for read failed, invalid file version format">()},
    {27009, 2, W<u"File open for read failed, unsupported data file version">()},
    {27011, 2, W<u"Data chunk open failed, corrupt chunk name">()},
    {27012, 2, W<u"Data chunk open failed, corrupt chunk size">()},
    {27013, 2, W<u"Data chunk find failed, corrupt chunk stack">()},
    {27014, 2, W<u"Data chunk find failed, invalid find mode">()},
    {27015, 2, W<u"Data chunk close failed, no open chunks">()},
    {27016, 2, W<u"Data chunk close failed, corrupt chunk stack">()},

    // String-map reader ("STRINGMAPREADER").
    {28000, 2, W<u"Out of memory">()},
    {28001, 2, W<u"String mapper data load error, missing data block">()},
    {28002, 2, W<u"String mapper data load error, data block is too small">()},

    // Phoneme-map service ("PHONMAP").
    {29000, 2, W<u"Out of memory">()},

    // Front-end modules: the first report of each block.
    {30000, 2, W<u"Front end initlingdb: Out of memory">()},
    {30001, 2, W<u"Front end initlingdb: Invalid argument">()},
    {30002, 2, W<u"Front end initlingdb: Error writing in the lingDB">()},
    {30003, 2, W<u"Front end initlingdb: Error reading in the lingDB">()},
    {30004, 3, W<u"Requested text normalization type is not supported: falling back to normal type">()},
    {30005, 3, W<u"Full requested text normalization type is not supported: falling back to base type">()},
    {31000, 2, W<u"Front end deinitlingdb: Out of memory">()},
    {31001, 2, W<u"Front end deinitlingdb: Invalid argument">()},
    {32000, 2, W<u"Front end abbrtn: Out of memory">()},
    {32001, 2, W<u"Front end abbrtn: Invalid argument">()},
    {32002, 2, W<u"Front end abbrtn: Input contains only user tokens">()},
    {33000, 2, W<u"Front end puncsptn: Out of memory">()},
    {33001, 2, W<u"Front end puncsptn: Invalid argument">()},
    {33002, 2, W<u"Front end puncsptn: Depes expansion error">()},
    {33003, 2, W<u"Front end puncsptn: Unvalid case-gender info in normalized orthography">()},
    {33004, 2, W<u"Incorrect language map insertion">()},
    {34000, 2, W<u"Front end oneword: Out of memory">()},
    {34001, 2, W<u"Front end oneword: Invalid argument">()},
    {34003, 3, W<u"Front end oneword: Digit or punctuation not in G2P dictionary">()},
    {34004, 2, W<u"Front end oneword: Decision tree error">()},
    {35000, 2, W<u"Front end pos: Out of memory">()},
    {35001, 2, W<u"Front end pos: Invalid argument">()},
    {36000, 2, W<u"Front end homgrph: Out of memory">()},
    {36001, 2, W<u"Front end homgrph: Invalid argument">()},
    {37000, 2, W<u"Front end phrasing: Out of memory">()},
    {37001, 2, W<u"Front end phrasing: Invalid argument">()},
    {38000, 2, W<u"Front end global: Out of memory">()},
    {38001, 2, W<u"Front end global: Invalid argument">()},
    {39000, 2, W<u"Front end unixlit: Out of memory">()},
    {39001, 2, W<u"Front end unixlit: Invalid argument">()},

    // User-dictionary stage ("FE_UDWL").
    {40000, 2, W<u"Front end udwl: Out of memory">()},
    {40001, 2, W<u"Front end udwl: Invalid argument">()},
    {40003, 2, W<u"Front end udwl: current product does not support loading user dictionaries from a URI">()},
    {40004, 2, W<u"Front end udwl: Quilor dct error">()},

    // Lexicon service ("FE_DCTLKP").
    {41000, 2, W<u"Front end dictionary lookup: Out of memory">()},
    {41001, 2, W<u"Front end dictionary lookup: Invalid argument">()},
    {41002, 2, W<u"Front end dictionary lookup: Error writing in the lingDB">()},
    {41003, 2, W<u"Front end dictionary lookup: token definition line in configuration file is too long">()},
    {41004, 2, W<u"Front end dictionary lookup: missing values for token domain">()},
    {41005, 2, W<u"Front end dictionary lookup: missing common sysdct data">()},
    {41006, 2, W<u"Front end dictionary lookup: inconsistent version data">()},

    // Rule engine ("FE_DEPES"); 42004 is never reported.
    {42000, 2, W<u"Front end depes engine: Out of memory">()},
    {42001, 2, W<u"Front end depes engine: Invalid argument">()},
    {42002, 2, W<u"Front end depes engine: Missing depes data file">()},
    {42003, 2, W<u"Front end depes engine: Wrong number of depes layers">()},
    {42004, 2, W<u"Front end depes engine: Depes sequence not found">()},
    {42005, 2, W<u"Front end depes engine: Depes overflow">()},
    {42006, 2, W<u"Front end depes engine: Wrong header in data file">()},

    // Output orthography ("FE_NORMOUT").
    {43000, 2, W<u"Front end normout: Out of memory">()},
    {43001, 2, W<u"Front end normout: Invalid argument">()},

    // Phoneme-marker stage ("PHONMAP").
    {45101, 2, W<u"Could not get the synthstream interface">()},
    {45102, 3, W<u"Could not get the phonmap interface">()},
    {45103, 3, W<u"Could not open an input stream">()},
    {45104, 3, W<u"Could not open an output stream">()},
    {45105, 3, W<u"Marker stream read failed">()},
    {45106, 3, W<u"Marker stream write failed">()},

    // Engine, parameters and request processing ("NLEXAPI").
    {51000, 2, W<u"Out of memory">()},
    {51001, 2, W<u"Infinite loop detected during synthesis, aborting">()},
    {51002, 2, W<u"Synthesis component failed during synthesis">()},
    {51003, 2, W<u"Parameter container object open failed">()},
    {51004, 2, W<u"Object container object open failed">()},
    {51005, 2, W<u"Invalid pipeline string, contains data for multiple hdr files">()},
    {51006, 2, W<u"Invalid pipeline string, parse failed">()},
    {51007, 2, W<u"Could not register the synthesis stream interface">()},
    {51008, 2, W<u"Could not register the linguistic database interface">()},
    {51009, 2, W<u"Could not release the linguistic database object">()},
    {51010, 2, W<u"Could not release the synthesis stream object">()},
    {51011, 2, W<u"Could not open a synthesis stream object">()},
    {51012, 2, W<u"Could not open a linguistic database object">()},
    {51013, 2, W<u"Could not set a parameter container backup point">()},
    {51014, 2, W<u"Could not open the synthesis stream for providing the input text">()},
    {51015, 2, W<u"Could not initialize a synthesis component for a new synthesis operation">()},
    {51016, 2, W<u"Could not write the input text to the synthesis stream">()},
    {51017, 2, W<u"Synthesis component failed to clean up after synthesis">()},
    {51018, 2, W<u"Could not restore a parameter container backup point">()},
    {51019, 2, W<u"Could not free a parameter container backup point">()},
    {51020, 2, W<u"Could not set a parameter">()},
    {51021, 2, W<u"Could not get a parameter, the output buffer is too small">()},
    {51022, 2, W<u"Could not get a parameter">()},
};

// Walks the table once and answers whether msgcat_GetText can rely on it. That look-up is a binary
// search that discards half of the remaining rows at each step, so one row out of place could hide
// itself or others from it and make known ids answer "UNKNOWN". The function has to stay
// constexpr, and to use only what is allowed in a constant expression, because the static_assert
// below calls it during compilation. It looks at ids and severities only; whether a text suits its
// id is left to whoever adds the row.
constexpr bool sortedAndValid() {
    // The bound comes from the array itself, so added or deleted rows are covered without a count
    // to maintain. An index is used instead of a range loop because each row is also compared with
    // the one before it.
    for (size_t i = 0; i < std::size(kTable); ++i) {
        // Both ends of the range are allowed, so 1 and 5 pass while 0 and 6 fail. The field is
        // unsigned, so a negative number could not show up as one; the lower test is there to
        // catch 0. Severity is checked for the first row too, which has no predecessor to compare
        // with.
        if (kTable[i].severity < 1 || kTable[i].severity > 5) return false;
        // Comparing neighbours is enough: if each id is greater than the one before it, the whole
        // table ascends. Using >= rejects equal ids as well as descending ones. With 263 followed
        // by 275 the test 263 >= 275 is false and the walk goes on; a second 263 would give 263 >=
        // 263 and fail. Duplicates must be refused because the look-up stops at the first match,
        // so the second row's text and severity could never be returned. The i > 0 test has to
        // come first: at i = 0 the index i - 1 would wrap to the largest size_t and read outside
        // the array.
        if (i > 0 && kTable[i - 1].id >= kTable[i].id) return false;
    }
    // Reached only when no row failed. The last row needs no test of its own against a successor,
    // since each pair is checked from its later member.
    return true;
}
// Turns a misplaced row into a build error, so the look-up needs no check at run time and the
// finished program does no work for this one. The function yields a plain bool, so the message
// can't say which row is wrong; look first at the rows just added, comparing each id with both
// neighbours and its severity with the range. It must stand after both the table and the function,
// as a constant expression can only use a constexpr function that is already defined.
static_assert(sortedAndValid(), "catalogue rows must be sorted by id, unique, with severities 1 to 5");

}  // namespace

// The array converts to a span that holds its address and row count; no row is copied. The table
// is in an unnamed namespace, so this function is the way other source files reach it, and they
// need not know how many rows there are: adding one changes neither the header nor the look-up
// code. The array has static storage and is initialised at compile time, so the span and the text
// pointers in its rows stay valid for the whole run, and the function can be called even while
// other static objects are still being initialised. The elements are const, so callers can share
// the view without changing it for each other.
std::span<const MsgCatEntry> msgcat_Table() { return kTable; }

}  // namespace nlex
