// What the files of the stage "ttt/re" share: the log tag, the message ids
// and the line scanners of the text form.
#pragma once

#include <cstdint>

#include "runtime/context.h"

namespace nlex {

struct Ruleset;

inline constexpr char kRetttLogTag[] = "RETTT";
inline constexpr uint16_t kRetttPcreBlocks = 10;
inline constexpr uint16_t kRetttPcreFrames = 10;

inline constexpr uint32_t kRetttMsgAppendArg = 11000;
inline constexpr uint32_t kRetttMsgLimit = 11001;
inline constexpr uint32_t kRetttMsgOutOfMemory = 11002;
inline constexpr uint32_t kRetttMsgSubstituteArg = 11003;
inline constexpr uint32_t kRetttMsgTextTooLong = 11004;
inline constexpr uint32_t kRetttMsgCompile = 11006;
inline constexpr uint32_t kRetttMsgLineTooLong = 11008;
inline constexpr uint32_t kRetttMsgReadError = 11010;
inline constexpr uint32_t kRetttMsgSeparator = 11011;
inline constexpr uint32_t kRetttMsgStartTag = 11015;
inline constexpr uint32_t kRetttMsgOption = 11016;
inline constexpr uint32_t kRetttMsgTrailing = 11018;
inline constexpr uint32_t kRetttMsgNoHeader = 11020;
inline constexpr uint32_t kRetttMsgDuplicateLanguage = 11021;
inline constexpr uint32_t kRetttMsgNoLanguage = 11022;
inline constexpr uint32_t kRetttMsgVectorAdd = 11023;
inline constexpr uint32_t kRetttMsgVectorRemove = 11024;
inline constexpr uint32_t kRetttMsgVectorGet = 11025;
inline constexpr uint32_t kRetttMsgInternal = 11026;

// Message 11002 and 0x8860200A.
ResultCode retttReportNoMemory(const ServiceContext *pContext);

// A header line "key = value": key and value cut in place. Blank line,
// missing separator or value: message 11026; another character where "="
// belongs: 11011; all 0x88602007.
ResultCode ruleset_ScanHeaderLine(Ruleset *pSet, char *pLine, char **ppKey, char **ppValue);
// A rule line: delimiter, pattern, options, "-->", target, cut in place;
// backslashes stay. Refusals 0x88602007 with their message; trailing text
// other than a comment is reported (11018) and the line accepted.
ResultCode ruleset_ScanRuleLine(Ruleset *pSet, char *pLine, char **ppPattern, uint32_t *pOptions, char **ppTarget);

}  // namespace nlex
