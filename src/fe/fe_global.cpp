// The stage "fe/fe_global": sentence layers built from the word records,
// the module "global" run over them, the output cut back into LD_W_PHON.
#include "fe/fe_global.h"

#include <cstring>

#include "engine/lingdb.h"
#include "fe/depes_codes.h"
#include "fe/depes_interface.h"
#include "fe/fe_frame.h"
#include "fe/fe_sentence.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/log.h"

namespace nlex {
namespace {

// Lays the words of one sentence out as parallel byte layers, runs a depes module over them and
// stores its output as the words' new transcriptions. For each request runSentence builds a fresh
// Work, which layOut fills from the record chain; setLayers, the module run, readOutput and
// writeBack then follow in that order, each only if the step before succeeded. During layout the
// layers must grow together, so what is added to one is matched by padding in the others.
// Work::words links output tokens to records purely by order. Between requests the stage keeps
// just the flag read at open and reopen.
constexpr char kModuleName[] = "global";
constexpr char kCanonDomain[] = "normal";
constexpr uint32_t kMsgNoMemory = 38000;
constexpr uint32_t kMsgInvalidArg = 38001;
// Lengths go to depes and to the database as uint16_t, so 65535 is the largest that survives the
// cast.
constexpr size_t kMaxLayerLength = 0xFFFF;

// The values serve as depes layer numbers and as array indices. kPos to kLng must stay adjacent,
// since loops fill them together, and kSpan must stay last, since it is left out by giving a count
// of kSpan.
enum Layer : uint32_t { kPhon, kOrth, kPos, kCgn, kLng, kHexa, kSpan, kLayerCount };

constexpr uint8_t kUserMark[] = {kDepesSpelledMark, '/', '+'};
constexpr uint8_t kPromptOpen[] = {0x10, kDepesVariantSeparator};
constexpr uint8_t kPromptClose[] = {kDepesVariantSeparator, 0x10};
constexpr uint8_t kPauseMark[] = {kDepesBlank, kDepesPhraseBreak};
// Gives an empty layer a non-null address to pass with length 0.
constexpr uint8_t kNothing[1] = {0};

// The head must stay the first member: the frame handles the object as a FeObjectHead and this
// stage casts it back.
struct GlobalStage {
    FeObjectHead head;
    uint8_t useTnTag;
};

const FeModuleInfo &info() { return fe_ModuleInfo(FeModule::Global); }

ResultCode readFlag(FeObjectHead *pHead) {
    auto *s = reinterpret_cast<GlobalStage *>(pHead);
    // The look-up cannot give null here, because the Global row lists FE_DCTLKP.
    return fe_ReadUseTnTagFlag(*fe_Shared(info(), pHead, kFeDctLkp), &s->useTnTag);
}

// The same step serves open and reopen, so a changed setting takes effect at reopen; the stage
// owns nothing that needs a release step.
constexpr FeModuleSteps kSteps = {readFlag, nullptr, readFlag};

// The range test depends on the numeric order of the word types: a type added between these two
// would be laid out as well.
bool laidOutType(uint32_t type) {
    return type == WORD_DCT || (type >= WORD_CROSSTOKEN && type <= WORD_BEG_REC_PROMPT);
}

// The last laid-out word, for the case-gender marks that fall inside it.
struct PrevWord {
    bool present = false;
    uint16_t to = 0;
    bool singleStar = false;
    size_t starAt = 0;  // layer position of its one '*'
};

struct Work {
    const GlobalStage *pStage;
    FeDb db;
    FeTextRef text;
    FeLayers layers;
    FeSpan span;
    PrevWord prev;
    FeArray<uint16_t> words;  // the laid-out words, in chain order
    bool first = true;
    uint16_t prevSilDur = 0;
    bool userOpen = false;
    bool promptOpen = false;

    Logger *logger() const { return pStage->head.pContext->pLogger; }
    ResultCode noMemory() const {
        log_Error(logger(), info().pLogTag, kMsgNoMemory, nullptr);
        return fe_Code(info(), kCondOutOfMemory);
    }
    ResultCode invalidArg(const char *pWhat, uint32_t id) const {
        log_Error(logger(), info().pLogTag, kMsgInvalidArg, "%s%s%s%u", "error", pWhat, "record", id);
        return fe_Code(info(), kCondInvalidArg);
    }
};

ResultCode mark(Work &w, const uint8_t *pBytes, size_t n) {
    return w.layers.mark(pBytes, n, kDepesBlank) ? kOk : w.noMemory();
}

// What goes before a word: the groups it ends, the pause of the word
// before, the separator and the group it opens.
ResultCode markBefore(Work &w, uint32_t type, uint16_t from) {
    ResultCode rc = kOk;
    // Consecutive user words share one group; the mark is written before the separator, so it
    // belongs to the word that ended.
    if (w.userOpen && type != WORD_USER) {
        rc = mark(w, kUserMark, sizeof(kUserMark));
        w.userOpen = false;
    }
    if (rc_Ok(rc) && w.promptOpen && type != WORD_PROMPT) {
        rc = mark(w, kPromptClose, sizeof(kPromptClose));
        w.promptOpen = false;
    }
    if (rc_Ok(rc) && !w.first && w.prevSilDur != 0) rc = mark(w, kPauseMark, sizeof(kPauseMark));
    if (rc_Ok(rc) && !w.first) {
        const uint8_t blank = kDepesBlank;
        rc = mark(w, &blank, 1);
        // Layer 1 shows the sentence's own character before the word.
        if (rc_Ok(rc)) w.layers.layer[kOrth][w.layers.length() - 1] = from > 0 ? w.text.pText[from - 1] : kDepesBlank;
    }
    if (rc_Ok(rc) && type == WORD_USER && !w.userOpen) {
        rc = mark(w, kUserMark, sizeof(kUserMark));
        w.userOpen = true;
    }
    if (rc_Ok(rc) && type == WORD_BEG_PROMPT) {
        rc = mark(w, kPromptOpen, sizeof(kPromptOpen));
        w.promptOpen = true;
    }
    return rc;
}

uint8_t firstChar(const FeTextRef &t) { return t.length != 0 ? t.pText[0] : kDepesFiller; }

// The word at its width (the longest of its orthography, its first
// transcription part and its hexadecimal text), then its second
// transcription part.
bool appendWord(Work &w, const FeTextRef &phon, uint16_t from, uint16_t to, const FeTextRef &hexa, const uint8_t chars[3]) {
    FeLayers &l = w.layers;
    const void *pCut = std::memchr(phon.pText, kDepesTagOpen, phon.length);
    const size_t first = pCut != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(pCut) - phon.pText)
                                         : phon.length;
    const size_t second = phon.length - first;
    // For text positions 10 to 15, a first part of 7 bytes and no hexadecimal text, the width goes
    // from 5 to 7, and the orthography gets two fillers.
    size_t width = to - from;
    if (first > width) width = first;
    if (hexa.length > width) width = hexa.length;
    if (width == 0) width = 1;  // a word always takes a position, so the layers stay aligned
    const size_t start = l.length();
    bool ok = l.layer[kPhon].append(phon.pText, first) && l.layer[kOrth].append(w.text.pText + from, to - from) &&
              (hexa.length == 0 || l.layer[kHexa].append(hexa.pText, hexa.length));
    for (uint32_t i = 0; ok && i < 3; ++i) ok = l.layer[kPos + i].appendRepeat(chars[i], width);
    ok = ok && l.layer[kPhon].appendRepeat(kDepesFiller, start + width - l.layer[kPhon].size()) &&
         l.layer[kOrth].appendRepeat(kDepesFiller, start + width - l.layer[kOrth].size()) &&
         l.layer[kHexa].appendRepeat(kDepesFiller, start + width - l.layer[kHexa].size()) &&
         l.padFrom(kSpan, start + width, kDepesBlank);
    // The tagged part has no counterpart in the orthography, so it gets its own positions after
    // the padded width.
    if (ok && second != 0) {
        ok = l.layer[kPhon].append(phon.pText + first, second) && l.layer[kOrth].appendRepeat(kDepesFiller, second) &&
             l.layer[kHexa].appendRepeat(kDepesFiller, second);
        for (uint32_t i = 0; ok && i < 3; ++i) ok = l.layer[kPos + i].appendRepeat(chars[i], second);
        ok = ok && l.padFrom(kSpan, l.length(), kDepesBlank);
    }
    if (!ok) return false;
    size_t stars = 0;
    size_t starAt = 0;
    for (size_t i = 0; i < phon.length; ++i) {
        if (phon.pText[i] != '*') continue;
        ++stars;
        // Padding lies between the two parts: with start 20, a first part of 4 and width 6, a '*'
        // at index 5 lands at 20 + 6 + 1 = 27.
        starAt = start + (i < first ? i : width + (i - first));
    }
    w.prev = PrevWord{true, to, stars == 1, starAt};
    return true;
}

ResultCode layWord(Work &w, uint16_t id, uint32_t type, const FeTextRef &phon) {
    uint16_t from = 0, to = 0;
    bool inside = false;
    ResultCode rc = fe_WordSpan(w.db, id, w.text.length, &from, &to, &inside);
    if (rc_Ok(rc) && !inside) return w.invalidArg("word outside the sentence text", id);
    FeTextRef pos{}, cgn{}, hexa{};
    uint16_t silDur = 0;
    uint8_t lng = 0;
    if (rc_Ok(rc)) rc = fe_ReadText(w.db, id, LD_W_POS, &pos);
    if (rc_Ok(rc)) rc = fe_ReadText(w.db, id, LD_W_CGN, &cgn);
    if (rc_Ok(rc)) rc = fe_ReadTextOr(w.db, id, LD_W_HEXA, &hexa);
    if (rc_Ok(rc)) rc = fe_ReadU16Or(w.db, id, LD_W_SILDUR, 0, &silDur);
    if (rc_Ok(rc)) rc = fe_ReadU8Or(w.db, id, LD_W_LNG, 0, &lng);
    if (rc_Failed(rc)) return rc;

    // Closed while the layers still end with the previous word, before this word's marks are
    // added. The end is exclusive: a word starting at span.to is already past it.
    if (w.span.open && from >= w.span.to && !fe_CloseSpan(&w.layers, &w.span)) return w.noMemory();
    rc = markBefore(w, type, from);
    if (rc_Failed(rc)) return rc;
    // Taken after the marks, so the span starts at the word itself and not at the blank before it.
    if (w.span.open && !w.span.begun && from >= w.span.from) {
        w.span.begun = true;
        w.span.start = w.layers.length();
    }
    const uint8_t chars[3] = {firstChar(pos), firstChar(cgn), lng != 0 ? lng : kDepesFiller};
    // The id is recorded only for a word really laid out; writeBack pairs this list with the
    // output tokens.
    if (!appendWord(w, phon, from, to, hexa, chars) || !w.words.push(id)) return w.noMemory();
    w.prevSilDur = silDur;
    w.first = false;
    return kOk;
}

// A case-gender mark: before the one '*' of the word it falls inside,
// otherwise after everything laid out so far.
ResultCode layCaseGender(Work &w, uint16_t id) {
    uint16_t from = 0;
    FeTextRef tag{};
    ResultCode rc = fe_ReadU16(w.db, id, LD_W_FROMPOS, &from);
    if (rc_Ok(rc) && from > w.text.length) return w.invalidArg("word outside the sentence text", id);
    if (rc_Ok(rc)) rc = fe_ReadText(w.db, id, LD_W_TNTAG, &tag);
    if (rc_Failed(rc)) return rc;
    FeArray<uint8_t> bytes(w.pStage->head.pContext->pHeap);
    const uint8_t open = kDepesTagOpen, close = kDepesTagClose;
    if (!bytes.push(open) || !bytes.append(tag.pText, tag.length) || !bytes.push(close)) return w.noMemory();
    const size_t n = bytes.size();
    FeLayers &l = w.layers;
    // With the last word ending at 12, a mark at 10 counts as inside and one at 11 does not, since
    // 11 + 1 is not below 12. A word with no '*' or several also sends the mark to the end.
    if (!(w.prev.present && from + 1 < w.prev.to && w.prev.singleStar)) return mark(w, bytes.data(), n);
    const size_t at = w.prev.starAt;
    bool ok = l.layer[kPhon].insert(at, bytes.data(), n);
    for (uint32_t i = kPos; ok && i <= kLng; ++i) ok = l.layer[i].insertRepeat(at, kDepesBlank, n);
    // The orthography and hexadecimal text are not split; their blanks go at the end, which keeps
    // the layers equally long.
    ok = ok && l.layer[kOrth].appendRepeat(kDepesBlank, n) && l.layer[kHexa].appendRepeat(kDepesBlank, n) &&
         l.padFrom(kSpan, l.length(), kDepesBlank);
    if (!ok) return w.noMemory();
    // The '*' has moved right, so a second mark for this word goes after the first and still
    // before the '*'.
    w.prev.starAt += n;
    return kOk;
}

ResultCode openSpan(Work &w, uint16_t id) {
    uint16_t from = 0, to = 0;
    bool inside = false;
    FeTextRef tag{};
    ResultCode rc = fe_WordSpan(w.db, id, w.text.length, &from, &to, &inside);
    if (rc_Ok(rc) && !inside) return w.invalidArg("word outside the sentence text", id);
    if (rc_Ok(rc)) rc = fe_ReadText(w.db, id, LD_W_TNTAG, &tag);
    if (rc_Failed(rc)) return rc;
    // A record inside the open span replaces it: what the open span had
    // gathered stays blank in the span layer.
    if (!(w.span.open && from < w.span.to) && !fe_CloseSpan(&w.layers, &w.span)) return w.noMemory();
    w.span = FeSpan{true, false, from, to, tag, 0};
    return kOk;
}

ResultCode layOut(Work &w, uint16_t sentence) {
    uint16_t id = 0;
    ResultCode rc = w.db.pOps->pfEnquireChild(w.db.pObj, w.db.tag, LD_WORD_REC, sentence, &id);
    while (rc_Ok(rc) && id != 0) {
        uint32_t type = 0;
        rc = fe_ReadU32(w.db, id, LD_W_TYPE, &type);
        if (rc_Ok(rc) && laidOutType(type)) {
            FeTextRef phon{};
            rc = fe_ReadTextOr(w.db, id, LD_W_PHON, &phon);
            // Words without a transcription are skipped whole, so they take no output token and
            // keep their field.
            if (rc_Ok(rc) && phon.length != 0) rc = layWord(w, id, type, phon);
        } else if (rc_Ok(rc) && type == WORD_CASEGENDER) {
            rc = layCaseGender(w, id);
        } else if (rc_Ok(rc) && type == WORD_INT_TN && w.pStage->useTnTag != 0) {
            rc = openSpan(w, id);
        }
        if (rc_Ok(rc)) rc = w.db.pOps->pfNextInSent(w.db.pObj, w.db.tag, id, &id);
    }
    if (rc_Failed(rc)) return rc;
    // The span and any open group have no following word to end them, so they are ended here.
    if (!fe_CloseSpan(&w.layers, &w.span)) return w.noMemory();
    if (w.userOpen) rc = mark(w, kUserMark, sizeof(kUserMark));
    if (rc_Ok(rc) && w.promptOpen) rc = mark(w, kPromptClose, sizeof(kPromptClose));
    return rc;
}

// Layer 1 canonicalised in place, then every layer handed to the engine.
ResultCode setLayers(Work &w) {
    FeLayers &l = w.layers;
    const FeSharedObject &lkp = *fe_Shared(info(), &w.pStage->head, kFeDctLkp);
    const FeSharedObject &depes = *fe_Shared(info(), &w.pStage->head, kFeDepes);
    for (uint32_t i = 0; i < l.count; ++i)
        if (l.layer[i].size() > kMaxLayerLength) return w.invalidArg("layer too long", i + 1);
    // The conversion is given a C string without a length, so a terminator is added for it.
    if (!l.layer[kOrth].push(0)) return w.noMemory();
    ResultCode rc = fe_dctlkp_AsInterface(lkp.pIface)
                        ->pfConvertToCanonicalToken(lkp.hObject.pObj, lkp.hObject.tag, kCanonDomain,
                                                    reinterpret_cast<char *>(l.layer[kOrth].data()));
    // Cuts the terminator off again and follows the new length if the conversion shortened the
    // text; size() - 1 keeps the search within the bytes before the added NUL.
    l.layer[kOrth].truncate(strnlen(reinterpret_cast<const char *>(l.layer[kOrth].data()), l.layer[kOrth].size() - 1));
    const DepesInterface *pDepes = fe_depes_AsInterface(depes.pIface);
    for (uint32_t i = 0; rc_Ok(rc) && i < l.count; ++i) {
        const uint8_t *pText = l.layer[i].empty() ? kNothing : l.layer[i].data();
        const auto length = static_cast<uint16_t>(l.layer[i].size());
        fe_DumpLayer(info(), &w.pStage->head, kModuleName, 'L', i + 1, pText, length);
        rc = i <= kLng ? pDepes->pfSetLayer(depes.hObject.pObj, depes.hObject.tag, static_cast<int32_t>(i), pText, length)
                       : pDepes->pfSetLayerEx(depes.hObject.pObj, depes.hObject.tag, static_cast<int32_t>(i), pText,
                                              length);
    }
    return rc;
}

// Output layer 0 copied and cleaned.
ResultCode readOutput(Work &w, FeArray<uint8_t> *pOut) {
    const FeSharedObject &depes = *fe_Shared(info(), &w.pStage->head, kFeDepes);
    uint8_t *pText = nullptr;
    uint16_t length = 0;
    ResultCode rc =
        fe_depes_AsInterface(depes.pIface)->pfGetLayer(depes.hObject.pObj, depes.hObject.tag, kPhon, &pText, &length);
    if (rc_Failed(rc)) return rc;
    fe_DumpLayer(info(), &w.pStage->head, kModuleName, 'O', 1, pText, length);
    if (length != 0 && (pText == nullptr || !pOut->append(pText, length))) return w.noMemory();
    // Looked up before the loop, so one choice holds for the whole output: a quote code becomes
    // '"' if the output already has one, otherwise an apostrophe.
    const bool quote = length != 0 && std::memchr(pOut->data(), '"', length) != nullptr;
    size_t kept = 0;
    for (size_t i = 0; i < pOut->size(); ++i) {
        uint8_t c = (*pOut)[i];
        // Fillers are dropped before the tilde code is turned into that same byte; the other way
        // round, literal tildes would be lost. kept never passes i, so the text is packed in
        // place.
        if (c == kDepesFiller) continue;
        if (c == kDepesQuote) c = quote ? '"' : '\'';
        if (c == kDepesLiteralTilde) c = kDepesFiller;
        (*pOut)[kept++] = c;
    }
    pOut->truncate(kept);
    return kOk;
}

bool containsTag(const FeArray<uint8_t> &out) {
    const size_t n = sizeof(kDepesQuestionTag) - 1;
    for (size_t i = 0; i + n <= out.size(); ++i)
        if (std::memcmp(out.data() + i, kDepesQuestionTag, n) == 0) return true;
    return false;
}

// The question tag before the last three words: back from the end to the
// third ' ' or '-' or to a '#', then forward over ' ' and '#'.
bool insertQuestionTag(FeArray<uint8_t> *pOut) {
    const FeArray<uint8_t> &out = *pOut;
    size_t at = 0;
    uint32_t separators = 0;
    // For "a b-c d" the third separator is the blank after a, so at becomes 2 and the tag lands
    // before b. With fewer separators and no phrase break, at stays 0 and the tag goes to the
    // front, after any leading blanks.
    for (size_t i = out.size(); i > 0; --i) {
        const uint8_t c = out[i - 1];
        if (c == kDepesPhraseBreak || ((c == kDepesBlank || c == kDepesDash) && ++separators == 3)) {
            at = i;
            break;
        }
    }
    while (at < out.size() && (out[at] == kDepesBlank || out[at] == kDepesPhraseBreak)) ++at;
    return pOut->insert(at, reinterpret_cast<const uint8_t *>(kDepesQuestionTag), sizeof(kDepesQuestionTag) - 1);
}

// One output token per laid-out word, in chain order.
ResultCode writeBack(Work &w, const FeArray<uint8_t> &out) {
    FeArray<uint8_t> token(w.pStage->head.pContext->pHeap);
    size_t at = 0;
    // When the output runs out of tokens, the remaining words get an empty string; surplus tokens
    // are ignored.
    for (size_t k = 0; k < w.words.size(); ++k) {
        size_t end = at;
        while (end < out.size() && out[end] != kDepesBlank && out[end] != kDepesPhraseBreak) ++end;
        size_t begin = at;
        // One leading dash is dropped, so "-cd" is stored as "cd"; a dash further in stays.
        if (begin < end && out[begin] == kDepesDash) ++begin;
        token.clear();
        if (!token.append(out.data() + begin, end - begin) || !token.push(0)) return w.noMemory();
        // The stored length includes the terminator, so a token may have at most 65534 bytes of
        // text.
        if (token.size() > kMaxLayerLength) return w.invalidArg("token too long", w.words[k]);
        uint16_t written = 0;
        const ResultCode rc = w.db.pOps->pfWriteField(w.db.pObj, w.db.tag, w.words[k], LD_W_PHON,
                                                      static_cast<uint16_t>(token.size()), token.data(), &written);
        if (rc_Failed(rc)) return rc;
        at = end;
        while (at < out.size() && (out[at] == kDepesBlank || out[at] == kDepesPhraseBreak)) ++at;
    }
    return kOk;
}

ResultCode runSentence(const GlobalStage *s, const FeDb &db) {
    Heap *pHeap = s->head.pContext->pHeap;
    Work w{};
    w.pStage = s;
    w.db = db;
    w.words.setHeap(pHeap);
    // The span layer exists only with the flag set: 7 layers then, 6 otherwise.
    w.layers.init(pHeap, s->useTnTag != 0 ? kLayerCount : kSpan);
    uint16_t sentence = 0;
    bool hasText = false;
    ResultCode rc = fe_SentenceText(db, &sentence, &w.text, &hasText);
    // An empty sentence ends here with success, which also makes the read of the last character
    // below valid.
    if (rc_Failed(rc) || w.text.length == 0) return rc;
    rc = layOut(w, sentence);
    if (rc_Ok(rc)) rc = setLayers(w);
    if (rc_Ok(rc)) {
        const FeSharedObject &depes = *fe_Shared(info(), &s->head, kFeDepes);
        rc = fe_depes_AsInterface(depes.pIface)->pfExecModule(depes.hObject.pObj, depes.hObject.tag, kModuleName);
    }
    FeArray<uint8_t> out(pHeap);
    if (rc_Ok(rc)) rc = readOutput(w, &out);
    if (rc_Ok(rc) && w.text.pText[w.text.length - 1] == kDepesQuestion && !containsTag(out) &&
        !insertQuestionTag(&out))
        rc = w.noMemory();
    if (rc_Ok(rc)) rc = writeBack(w, out);
    return rc;
}

ResultCode process(FeObjectHead *pHead, void *pDb, uint32_t dbTag) {
    return runSentence(reinterpret_cast<const GlobalStage *>(pHead), fe_Db(info(), pHead, pDb, dbTag));
}

// Passing sizeof(GlobalStage) makes the frame allocate room for the flag behind the head.
constexpr const StageInterface &kTable = kFeDatabaseStage<FeModule::Global, kSteps, sizeof(GlobalStage), process>;

}  // namespace

ResultCode fe_global_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return fe_GetInterface(info(), &kTable.common, version, ppIface);
}

}  // namespace nlex
