// The URI fetch component "inetspi" (log tag "INETSPI"): reads a whole
// document named by a URI into memory, for the components that load
// resources by URI (the user-dictionary manager, the text-to-text rule sets).
//
// A pipeline opens it as the shared object "INET". Its documents are opened
// through the OS data access with the URI as the file name, and their facts
// (size, absolute name, content type by file extension) are handed back in
// property maps: string keys to typed property values. inetspi_FetchUri does
// the whole job for a caller: open, read to the end, close.
//
// The library's OS data access opens nothing (runtime/osdata.h), so every
// fetch fails with 0x80602001 after message 527; the component is complete so
// that a host table with real file operations can serve it.
//
// Codes carry module number 0x4F, class 1: 0x84F02001 not supported (a
// fetch mode other than 0, a refused property type, the operations without
// function), 0x84F02004 a read error or a document too large, 0x84F02007 a
// missing argument, 0x84F02009 a buffer too small, 0x84F0200A out of memory;
// a bad pair gives 0x81706008; the property maps pass the map's codes
// (0x8900xxxx) through. The end of a document is the success 0x04F02003.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/component.h"
#include "runtime/map.h"

namespace nlex {

inline constexpr ResultCode kInetErrNotSupported = rc_Make(Module::Inet, kCondNotSupported);  // 0x84F02001
inline constexpr ResultCode kInetErrRead = rc_Make(Module::Inet, kCondBadData);               // 0x84F02004
inline constexpr ResultCode kInetErrInvalidArg = rc_Make(Module::Inet, kCondInvalidArg);      // 0x84F02007
inline constexpr ResultCode kInetErrBufferSmall = rc_Make(Module::Inet, kCondBufferSmall);    // 0x84F02009
inline constexpr ResultCode kInetErrNoMemory = rc_Make(Module::Inet, kCondOutOfMemory);       // 0x84F0200A

inline constexpr uint32_t kTagInetFetch = 1602;
inline constexpr uint32_t kTagInetProperties = 1603;
inline constexpr uint32_t kTagInetIterator = 1604;

// The largest document a fetch reads.
inline constexpr uint32_t kInetFetchLimitBytes = 4294963199u;

// Property value types: a number in words[0], a string whose pointer is
// words[0]; types 1, 3, 4 and 7 are kept as they stand; 5, 6 and above 7
// are refused.
inline constexpr uint32_t kInetNumber = 0;
inline constexpr uint32_t kInetString = 2;

struct InetProperty {
    uint32_t type;
    uintptr_t words[5];
};

// Keys of the properties inetspi_Open stores in its output map.
inline constexpr const char *kInetSizeBytes = "inet.info.sizeBytes";
inline constexpr const char *kInetAbsoluteName = "inet.info.absoluteName";
inline constexpr const char *kInetMimeType = "inet.info.mimeType";

struct InetDocument;

// Operations of the fetch object {object, 1602}.
using InetOpenFn = ResultCode (*)(void *pObject, uint32_t objectTag, const char *pUri, uint32_t fetchMode,
                                  void *pReserved, void *pInProps, uint32_t inPropsTag, void *pOutProps,
                                  uint32_t outPropsTag, InetDocument **ppDocument);
using InetCloseFn = ResultCode (*)(void *pObject, uint32_t objectTag, InetDocument *pDocument);
using InetReadFn = ResultCode (*)(void *pObject, uint32_t objectTag, void *pBuffer, uint32_t *pSize,
                                  InetDocument *pDocument);
using InetAbsoluteNameFn = ResultCode (*)(void *pObject, uint32_t objectTag, const char *pUri, void *pReserved1,
                                          void *pReserved2, uint32_t *pSize, char *pBuffer);
// Operations of property maps {map, 1603} and their iterators {iterator, 1604}.
using InetMapCreateFn = ResultCode (*)(void *pContext, uint32_t contextTag, HandlePair *phMap);
using InetPairFn = ResultCode (*)(void *p, uint32_t tag);
using InetMapCloneFn = ResultCode (*)(void *pContext, uint32_t contextTag, void *pSource, uint32_t sourceTag,
                                      HandlePair *phClone);
using InetMapGetFn = ResultCode (*)(void *pMap, uint32_t mapTag, const char *pKey, InetProperty *pValue);
using InetMapSetFn = ResultCode (*)(void *pMap, uint32_t mapTag, const char *pKey, uint32_t type, uintptr_t w0,
                                    uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4);
using InetMapRemoveFn = ResultCode (*)(void *pMap, uint32_t mapTag, const char *pKey);
using InetMapCopyEntryFn = ResultCode (*)(void *pDest, uint32_t destTag, const char *pDestKey, void *pSource,
                                          uint32_t sourceTag, const char *pSourceKey);
using InetIterCreateFn = ResultCode (*)(void *pMap, uint32_t mapTag, HandlePair *phIter);
using InetIterNextFn = ResultCode (*)(void *pIter, uint32_t iterTag, const char **ppKey,
                                      const InetProperty **ppValue);

// The component's table: the common words, then its own operations in this
// order. The words marked `none` answer 0x84F02001.
struct InetInterface {
    ComponentInterface common;
    InetOpenFn pfOpen;
    InetCloseFn pfClose;
    InetReadFn pfRead;
    InetPairFn pfNone1[2];
    InetAbsoluteNameFn pfGetAbsoluteName;
    InetMapCreateFn pfMapCreate;
    InetPairFn pfMapDestroy;
    InetMapCloneFn pfMapClone;
    InetMapGetFn pfMapGet;
    InetMapSetFn pfMapSet;
    InetPairFn pfValueRelease;
    InetMapRemoveFn pfMapRemove;
    InetMapCopyEntryFn pfMapCopyEntry;
    InetPairFn pfNone2;
    InetIterCreateFn pfIterCreate;
    InetPairFn pfIterDestroy;
    InetIterNextFn pfIterNext;
    InetPairFn pfNone3[19];
};

// Version at most 1: the table; higher 0x84F02001.
ResultCode inetspi_GetInterface(uint32_t version, const ComponentInterface **ppIface);

ResultCode inetspi_ObjOpen(void *pClass, uint32_t classTag, void *pContext, uint32_t contextTag,
                           HandlePair *phObject);
ResultCode inetspi_ObjClose(void *pObject, uint32_t objectTag);
ResultCode inetspi_ObjReopen(void *pObject, uint32_t objectTag);

// Opens the URI as given, as a file name, with mode "rb" (fetch mode 0
// only). The input properties are not consulted; the output properties, when
// a map is given, receive the size, the absolute name and the content type.
ResultCode inetspi_Open(void *pObject, uint32_t objectTag, const char *pUri, uint32_t fetchMode, void *pReserved,
                        void *pInProps, uint32_t inPropsTag, void *pOutProps, uint32_t outPropsTag,
                        InetDocument **ppDocument);
ResultCode inetspi_Close(void *pObject, uint32_t objectTag, InetDocument *pDocument);
// Up to *pSize bytes; at the end *pSize is 0 and the answer 0x04F02003.
ResultCode inetspi_Read(void *pObject, uint32_t objectTag, void *pBuffer, uint32_t *pSize, InetDocument *pDocument);
// The absolute name (the URI as given) into the buffer when it fits
// (0x84F02009 otherwise); *pSize becomes its length + 1 either way.
ResultCode inetspi_GetAbsoluteName(void *pObject, uint32_t objectTag, const char *pUri, void *pReserved1,
                                   void *pReserved2, uint32_t *pSize, char *pBuffer);

ResultCode inetspi_MapCreate(void *pContext, uint32_t contextTag, HandlePair *phMap);
ResultCode inetspi_MapDestroy(void *pMap, uint32_t mapTag);
ResultCode inetspi_MapClone(void *pContext, uint32_t contextTag, void *pSource, uint32_t sourceTag,
                            HandlePair *phClone);
// Copies the stored value out (a string's pointer points into the map); an
// absent key zeroes *pValue and answers 0x89002014.
ResultCode inetspi_MapGet(void *pMap, uint32_t mapTag, const char *pKey, InetProperty *pValue);
// Stores a copy (strings included); a present key is kept (0x89002002).
ResultCode inetspi_MapSet(void *pMap, uint32_t mapTag, const char *pKey, uint32_t type, uintptr_t w0, uintptr_t w1,
                          uintptr_t w2, uintptr_t w3, uintptr_t w4);
ResultCode inetspi_ValueRelease(void *pMap, uint32_t mapTag);
ResultCode inetspi_MapRemove(void *pMap, uint32_t mapTag, const char *pKey);
ResultCode inetspi_MapCopyEntry(void *pDest, uint32_t destTag, const char *pDestKey, void *pSource,
                                uint32_t sourceTag, const char *pSourceKey);
ResultCode inetspi_IterCreate(void *pMap, uint32_t mapTag, HandlePair *phIter);
ResultCode inetspi_IterDestroy(void *pIter, uint32_t iterTag);
ResultCode inetspi_IterNext(void *pIter, uint32_t iterTag, const char **ppKey, const InetProperty **ppValue);

// The content type the extension of `pUri` gives ("audio/L16;rate=" takes
// the parameter "frequencyhz" of the context, at most 16 characters of it).
// Writes at most `capacity` bytes with the NUL.
void inetspi_ContentType(const char *pUri, const char *pFrequencyHz, char *pBuffer, size_t capacity);

// Fetches the whole document of `pUri`. The fetch object is the given one
// (pFetch with its object pair) or, with pFetch null, the object container's
// "INET", which must be an "inetspi" object; "INETPROPERTIES" in the container
// adds its properties to the caller's input properties. On success the data
// (*pSize bytes; 1 allocated byte for an empty document), the content type and,
// when asked, the absolute name are heap blocks of the context that the
// caller frees; on failure all outputs are null and 0.
ResultCode inetspi_FetchUri(void *pContext, uint32_t contextTag, const InetInterface *pFetch, void *pObject,
                            uint32_t objectTag, const char *pUri, void *pInProps, uint32_t inPropsTag,
                            char **ppAbsoluteName, char **ppContentType, void **ppData, uint32_t *pSize);

}  // namespace nlex
