// The parameter container: the named settings of a library instance or of
// an engine.
//
// Every service context owns one. It holds the defaults set at engine open,
// the values of the pipeline definition, what the host sets through
// nlex_SetParamList and what components publish for each other. Names are
// case-sensitive byte strings (by convention lower case); values are byte
// strings, stored as NUL-terminated text with the NUL counted in the size
// (the empty text has size 1); integers are stored as decimal text.
//
// Listeners may veto and observe changes of one name or of every name: a
// check callback runs before a change and can refuse it, a notify callback
// runs after it. Both run while the container's lock is held, so they must
// not call the same container.
//
// Backup points let the engine undo every change made during a request: each
// open backup point saves the value a name had just before its first change
// after the point was set (or that the name did not exist), and a restore
// puts those values back, in ascending byte order of the names. Backup points
// nest; each restores the state at its own setting.
//
// Reads never copy: paramc_GetParam and paramc_GetString give the stored
// bytes in place, valid until the name is next changed or deleted.
//
// Own codes carry module number 0xB7: 0x8B702007 invalid argument,
// 0x8B70200A out of memory, 0x8B70200F change vetoed by a listener,
// 0x8B702011 busy (listeners attached), 0x8B702014 not found. Failures of the
// lock, of a listener's check and of recording into a backup point are
// returned unchanged.
#pragma once

#include <cstdint>

#include "runtime/context.h"

namespace nlex {

inline constexpr ResultCode kParamcFailure = rc_Make(Module::ParamC, kCondFailure);
inline constexpr ResultCode kParamcInvalidArg = rc_Make(Module::ParamC, kCondInvalidArg);
inline constexpr ResultCode kParamcNoMemory = rc_Make(Module::ParamC, kCondOutOfMemory);
inline constexpr ResultCode kParamcVetoed = rc_Make(Module::ParamC, 0xF);
inline constexpr ResultCode kParamcBusy = rc_Make(Module::ParamC, kCondBusy);
inline constexpr ResultCode kParamcNotFound = rc_Make(Module::ParamC, kCondNotFound);

// check(context word, name, new value, accept flag): *pAccept is 1 on entry;
// clearing it vetoes the change. A failing check ends the change with its
// code.
using ParamCheckFn = ResultCode (*)(void *pListenerContext, const char *pName, const char *pNewValue,
                                    int *pAccept);
// notify(context word, name, new value): told after a change; its result is
// ignored.
using ParamNotifyFn = ResultCode (*)(void *pListenerContext, const char *pName, const char *pNewValue);

struct ParamBackupPoint;

// Resolves the context pair and uses its heap and lock provider. A null
// output 0x8B702007; a context that does not resolve gives its own code.
ResultCode paramc_ObjOpen(uint32_t reserved, void *pContext, uint32_t contextTag, ParamContainer **ppContainer);
// Frees everything, whatever is still registered, without taking the lock.
// 0x8B702007 for a null container. A lock the host fails to destroy gives
// its code: the emptied container then stays, with its lock, for another
// close.
ResultCode paramc_ObjClose(ParamContainer *pContainer);

// Stores `size` bytes (at least 1) under the name: an unchanged value returns
// at once; otherwise the checks run (the name's own listeners, then the
// global ones), the old value is saved in every open backup point that has
// none for the name yet, the value is stored and the listeners are told.
ResultCode paramc_SetParam(ParamContainer *pContainer, const char *pName, const void *pData, uint32_t size);
// Stores the text with its NUL.
ResultCode paramc_SetString(ParamContainer *pContainer, const char *pName, const char *pText);
// Stores the decimal text of the value's 32 bits read as unsigned: -1 is
// stored as "4294967295", which paramc_GetInt reads back as -1.
ResultCode paramc_SetInt(ParamContainer *pContainer, const char *pName, int32_t value);

// The stored bytes and size, in place (the size output may be null). Both
// outputs are cleared first; an absent name gives 0x8B702014.
ResultCode paramc_GetParam(ParamContainer *pContainer, const char *pName, const void **ppData, uint32_t *pSize);
ResultCode paramc_GetString(ParamContainer *pContainer, const char *pName, const char **ppText);
// Pairs with paramc_GetString; does nothing.
ResultCode paramc_ReleaseValue(ParamContainer *pContainer, const char *pText);
// Decimal text to a number: blanks and tabs skipped, an optional sign ('+' or
// '-'; for the unsigned form '+' only), then digits up to the first
// non-digit, wrapping modulo 2^32; no digits give 0. An absent name, or a
// value shorter than 2 bytes, gives 0 (and the look-up's failure, if any).
ResultCode paramc_GetInt(ParamContainer *pContainer, const char *pName, int32_t *pValue);
ResultCode paramc_GetUInt(ParamContainer *pContainer, const char *pName, uint32_t *pValue);

// Removes the name (0x8B702014 when absent, 0x8B702011 while it has
// listeners); the value is saved in the open backup points first. Listeners
// are neither asked nor told.
ResultCode paramc_DeleteParam(ParamContainer *pContainer, const char *pName);

// A listener for one existing name (0x8B702014 otherwise), or for every name
// when the name is null or empty. The notify callback is required; the check
// may be null.
ResultCode paramc_AddListener(ParamContainer *pContainer, const char *pName, void *pListenerContext,
                              ParamCheckFn pfCheck, ParamNotifyFn pfNotify);
// Removes the first listener of that name (or of every name) whose three
// words all match; 0x8B702014 when there is none.
ResultCode paramc_RemoveListener(ParamContainer *pContainer, const char *pName, void *pListenerContext,
                                 ParamCheckFn pfCheck, ParamNotifyFn pfNotify);

// Opens a new, empty backup point after the open ones.
ResultCode paramc_SetBackupPoint(ParamContainer *pContainer, ParamBackupPoint **ppBackupPoint);
// Puts back every value the backup point saved, name by name in ascending
// byte order, through the normal store (so checks and notifications run): a
// name that did not exist is deleted, or set to the empty text when
// listeners are attached to it. A failing name does not stop the walk; the
// first failure is returned at the end. The backup point stays open. The
// lock is held for the whole walk.
ResultCode paramc_RestoreBackupPoint(ParamContainer *pContainer, ParamBackupPoint *pBackupPoint);
// Closes the backup point; 0x8B702007 for one that is not open.
ResultCode paramc_FreeBackupPoint(ParamContainer *pContainer, ParamBackupPoint *pBackupPoint);

}  // namespace nlex
