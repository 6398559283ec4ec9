// The header-document reader: small XML documents of one fixed shape.
//
// A header document is
//
//   <?xml version="1.0"?>                (optional prolog)
//   <TALVORIN>                           (or ORVALE)
//     <VERSION>TLVN_1.0</VERSION>        (or ORVA_1.0)
//     <HEADER> ...content elements... </HEADER>
//   </TALVORIN>
//
// and hdr_Parse returns the HEADER's children as a tree of maps: the header
// map is a multi-map from element name to HdrElement, children of equal name
// in document order (a map iterates its keys in byte order, so children of
// different names come out sorted by name). Each element has its text, its
// attributes (a unique map of name to value strings) and its own children.
//
// The dialect is a small subset of XML: comments, attributes quoted with '"'
// or '\'', and the five entities &amp; &lt; &gt; &apos; &quot;. An element
// holds either text or child elements, never both. There are no character
// references, CDATA sections, processing instructions (beyond the prolog) or
// document type declarations. Elements nest at most kHdrMaxDepth deep: the
// text comes from language data, so a deeper document is refused as bad data
// rather than parsed by unbounded recursion.
//
// Result codes (module 0x22, class 3): 0x82206004 for every violation of the
// syntax or the shape, 0x8220600A out of memory, 0x82206003 a file that cannot
// be opened, 0x82206007 invalid arguments; the maps' own codes (a duplicate
// attribute 0x89002002) pass through unchanged.
#pragma once

#include <cstdint>

#include "runtime/map.h"
#include "runtime/vector.h"

namespace nlex {

inline constexpr ResultCode kHdrErrNotFound = rc_Make(Module::Header, kCondEndOfData, 3);     // 0x82206003
inline constexpr ResultCode kHdrErrSyntax = rc_Make(Module::Header, kCondBadData, 3);         // 0x82206004
inline constexpr ResultCode kHdrErrInvalidArg = rc_Make(Module::Header, kCondInvalidArg, 3);  // 0x82206007
inline constexpr ResultCode kHdrErrNoMemory = rc_Make(Module::Header, kCondOutOfMemory, 3);   // 0x8220600A

// The deepest nesting of elements accepted, the root element counting 1.
inline constexpr uint32_t kHdrMaxDepth = 64;

// One element as stored in a header map. The text is NUL-terminated (empty
// when the element has none) and lives in the element's own block. Either map
// is null when the element has no attribute or no child.
struct HdrElement {
    const char *pText;
    Map *pAttributes;  // attribute name -> value (strings), unique keys
    Map *pChildren;    // element name -> HdrElement, equal names in document order
    // Non-zero only while the reader hands a freshly parsed element to a map:
    // the stored copy then takes over the two maps instead of cloning them.
    // Always 0 in a stored element.
    uint32_t handOver;
};

// Parses one source into header maps. The source is the file `pFileName`
// when that is non-empty (read through the context's OS data access; the
// header map then also holds the element "HDRFILE" whose text is the file
// name), otherwise `pText`. One of the two and both outputs are required.
// Both outputs start null; a text holding one document gives its header map in
// *ppHeader, a text holding several gives every header map, in document order,
// as a Vector of Map pointers in *ppHeaders (*ppHeader stays null). On failure
// both stay null and nothing is left allocated.
//
// Free a header map with map_Destroy (which frees every element) and a vector
// of them with hdr_FreeHeaderList.
ResultCode hdr_Parse(void *pContext, uint32_t contextTag, const char *pFileName, const char *pText,
                     Map **ppHeader, Vector **ppHeaders);

// Destroys every header map in the vector, then the vector. Null gives 0.
ResultCode hdr_FreeHeaderList(Vector *pHeaders);

// The first element named `pName` in `pMap` (a header map or an element's
// child map); 0x89002014 when there is none, 0x89002007 for a null map or
// name. *ppElement is set to null first.
ResultCode hdr_FindElement(const Map *pMap, const char *pName, const HdrElement **ppElement);

}  // namespace nlex
