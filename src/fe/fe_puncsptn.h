// The stage "fe/fe_puncsptn" (log tag "FE_PUNCSPTN", handle tag 62339,
// messages 33000-33004): the last step of text normalisation.
//
// For every user text-normalisation region (TOKEN_USER_TN) the depes
// module "disambiguate_punctuation" (run as "disambiguate_punctuation_" +
// tag first unless the tag is "normal"; not at all for "phon") rewrites the
// punctuation and spacing of the region's text, while the normalised texts
// of its TOKEN_INT_TN and TOKEN_DCT tokens replace the text they cover: the
// tokens stand in the tag layer as marks ('X', tag, '~' fillers, 'Y', tag)
// and every text byte carries a marker byte, so the stage can tell where
// text and sentence markers went. Case-gender groups (0x1E text 0x1F) of a
// normalised text become TOKEN_CASEGENDER records. Tokens, markers and
// region boundaries move to the new text; a marker whose old place has no
// new one goes to the region's end. Region boundaries are then moved to
// word boundaries, language tags are inserted from the language maps (with
// a supported "versioninfo"), runs of separators collapse to one and
// separators at either end go; the result is the new LD_SE_TEXT, value
// cell B of the rule engine grows by how much longer it became, and every
// TOKEN_DCT record is deleted. Without LD_SE_MARKERS, or with none, no
// marker is read or written.
//
// Failures: 33000 out of memory (0x89C0200A), 33001 a token outside the text
// or a result longer than a sentence text can be (0x89C02007), 33002 a
// grammar that changed the number of marks or broke the layers' alignment
// (0x89C02000), 33003 a case-gender group without its end (0x89C02000),
// 33004 a language tag with no record to stand beside (0x89C02000);
// database and depes failures as they came, what was written staying.
#pragma once

#include <cstdint>

#include "engine/component.h"
#include "runtime/result.h"

namespace nlex {

inline constexpr uint32_t kTagPuncSpTn = 62339;
inline constexpr uint32_t kMsgPuncSpTnDepes = 33002;
inline constexpr uint32_t kMsgPuncSpTnCaseGender = 33003;
inline constexpr ResultCode kPuncSpTnErrFailure = rc_Make(Module::PuncSpTn, kCondFailure);  // 0x89C02000

// Versions 0 and 1 give the stage's table; a higher version 0x89C02001.
ResultCode fe_puncsptn_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
