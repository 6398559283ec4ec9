// What the sentence parser's files share and no other module calls.
#pragma once

#include "pp/sparser.h"

namespace nlex {

// The four setting types with their parameters, in table order: 7
// "ppmarkersettypeofinput", 31 "ppmarkersetspellpause", 36
// "ppmarkersetlang", 21 "ppmarkersettn".
struct SparserSetting {
    uint32_t type;
    const char *pParam;
};
extern const SparserSetting kSparserSettings[4];

// The index of a setting type in kSparserSettings, -1 for another type.
int sparser_SettingIndex(uint32_t type);
// The effective value of the setting marker at `j` over markers j to end-1:
// each later marker of its type replaces it; a later type-7 marker toggles it
// instead (0 when it is set, else that marker's value).
uint32_t sparser_EffectiveValue(const PpMarker *pMarkers, uint32_t j, uint32_t end);
// A setting at its default: number 0, or the pool string "normal".
bool sparser_IsDefaultSetting(const TagArray *pPool, uint32_t type, uint32_t value);
// kOk when EOSD data is loaded; otherwise message 1808 and 0x81102007.
ResultCode sparser_Missing(const Sparser *pParser);
// The position of a marker relative to the base marker, in bytes, as the
// 16-bit number the element logic works with.
inline uint32_t sparser_Rel(uint32_t curPos, uint32_t base) { return static_cast<uint16_t>(curPos - base); }

}  // namespace nlex
