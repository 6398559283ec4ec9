// The sentence pass's tests' context: a sentence record with its text,
// markers and normalised tokens written into the engine's database, the
// stage's Process over it, and the word records it leaves summarised one
// line each.
#pragma once

#include <cstring>

#include "fe/oneword/oneword_fixture.h"
#include "pp/marker.h"

namespace nlex::test {

// A normalised token of the sentence: a user span unless `type` says.
struct UserSpan {
    uint16_t from, to;
    std::string tag;
    std::string norm = "";
    uint32_t type = TOKEN_USER_TN;
};

// A marker after the leading sync marker; `pos` relative to the base.
struct Mark {
    uint32_t type;
    uint32_t pos;
    std::u16string text = u"";
    uint32_t number = 0;
};

inline const char *typeName(int type) {
    switch (type) {
        case WORD_DCT: return "dct";
        case WORD_USER_TN: return "span";
        case WORD_INT_TN: return "int";
        case WORD_CASEGENDER: return "cg";
        case WORD_MDE: return "mde";
        case WORD_CROSSTOKEN: return "ct";
        case WORD_USER: return "user";
        default: return "basic";
    }
}

inline std::string shown(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == 0x12) out += '|';
        else if (c < 0x20) out += "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
        else out += static_cast<char>(c);
    }
    return out;
}

class OneWordProcessTest : public OneWordTest {
protected:
    void SetUp() override {
        OneWordTest::SetUp();
        // Most cases look at the dictionaries alone.
        removeEntry("dt_smp_main");
    }

public:
    // The sample's dictionaries with other "g2p", "femwg2p" and further
    // "fecfg" lines.
    // "fecfg" lines go before the sample's, so that they come first; `more`
    // adds tables.
    void useDictionaries(const std::string &g2p, const std::string &femwg2p, const std::string &fecfg = "",
                         const std::vector<std::pair<std::string, std::string>> &more = {}) {
        std::vector<std::pair<std::string, std::string>> tables{
            {"fecfg", fecfg + readText(sampleDir() / "fecfg.tsv")},
            {"g2p", g2p},
            {"femwg2p", femwg2p.empty() ? "zzz\t2\n" : femwg2p},
            {"mde", readText(sampleDir() / "mde.tsv")}};
        tables.insert(tables.end(), more.begin(), more.end());
        setDictionaries(tables);
    }

    // An empty database with the sentence, its markers (a sync marker at
    // `base` first unless `markers` is false) and its normalised tokens.
    void sentence(const std::string &text, const std::vector<UserSpan> &spans, const std::vector<Mark> &marks = {},
                  bool markers = true, uint32_t base = 40) {
        ASSERT_EQ(ld()->pfClear(db().pObj, db().tag), kOk);
        ASSERT_EQ(ld()->pfReset(db().pObj, db().tag), kOk);
        writeText(1, LD_SE_TEXT, text);
        strings.clear();
        strings.reserve(marks.size());
        if (markers) {
            std::vector<PpMarker> list{
                PpMarker{MARKER_SYNC, 0, 0, base, static_cast<uint32_t>(text.size()), {}}};
            for (const Mark &m : marks) {
                PpMarker p{m.type, 0, 0, base + m.pos, 0, {}};
                if (ppmarker_IsStringType(m.type)) {
                    strings.push_back(m.text);
                    p.value.pString = reinterpret_cast<WChar *>(strings.back().data());
                } else {
                    p.value.number = m.number;
                }
                list.push_back(p);
            }
            uint16_t n = 0;
            ASSERT_EQ(ld()->pfWriteField(db().pObj, db().tag, 1, LD_SE_MARKERS, static_cast<uint16_t>(list.size()),
                                         list.data(), &n),
                      kOk);
        }
        uint16_t last = 0;
        for (const UserSpan &s : spans) {
            const uint16_t id = recordAfter(last, LD_TOKEN_REC);
            ASSERT_NE(id, 0);
            last = id;
            uint16_t n = 0;
            ASSERT_EQ(ld()->pfWriteField(db().pObj, db().tag, id, LD_T_TYPE, 1, &s.type, &n), kOk);
            ASSERT_EQ(ld()->pfWriteField(db().pObj, db().tag, id, LD_T_FROMPOS, 1, &s.from, &n), kOk);
            ASSERT_EQ(ld()->pfWriteField(db().pObj, db().tag, id, LD_T_TOPOS, 1, &s.to, &n), kOk);
            writeText(id, LD_T_TNTAG, s.tag);
            if (!s.norm.empty()) writeText(id, LD_T_NORM, s.norm);
        }
    }
    // A sentence of one normal span over the whole text.
    void plain(const std::string &text) {
        sentence(text + std::string(1, '\0'), {{0, static_cast<uint16_t>(text.size()), "normal"}});
    }

    ResultCode run() {
        ProcessResult result = RESULTS_PARTIAL;
        const ResultCode rc = table->pfProcess(hStage.pObj, hStage.tag, db().pObj, db().tag, &result);
        EXPECT_EQ(result, RESULTS_FULL);
        return rc;
    }

    // Every word as "TYPE FROM-TO PHON" and, when set, "|VARIANTS", " POS",
    // " rPRIORITY" (when not 1), " lLANGUAGE" (when not 0), " sPAUSE", " hHEXA".
    std::vector<std::string> summary() const {
        std::vector<std::string> out;
        std::vector<uint16_t> ids;
        const std::vector<Word> all = words(&ids);
        for (size_t i = 0; i < all.size(); ++i) {
            const Word &w = all[i];
            std::string s = std::string(typeName(static_cast<int>(w.type))) + " " + std::to_string(w.from) + "-" +
                            std::to_string(w.to);
            if (w.type == WORD_USER_TN || w.type == WORD_INT_TN || w.type == WORD_CASEGENDER) {
                out.push_back(s + " " + w.tntag);
                continue;
            }
            s += " " + shown(w.phon);
            if (w.multiphon != "-") s += "|" + shown(w.multiphon);
            if (w.pos != "-") s += " " + w.pos;
            if (w.priority != 1 && w.priority != -1) s += " r" + std::to_string(w.priority);
            if (w.lng > 0) s += " l" + (w.lng >= 0x20 ? std::string(1, static_cast<char>(w.lng)) : std::to_string(w.lng));
            const int pause = number<uint16_t>(ids[i], LD_W_SILDUR);
            if (pause > 0) s += " s" + std::to_string(pause);
            const std::string hexa = text(ids[i], LD_W_HEXA);
            if (hexa != "-") s += " h" + hexa;
            out.push_back(s);
        }
        return out;
    }
    std::string sentenceText() const { return text(1, LD_SE_TEXT); }
    int reports(uint32_t id) const {
        int n = 0;
        for (const auto &e : log.errors())
            if (e.id == id) ++n;
        return n;
    }

    std::vector<std::u16string> strings;
};

using Lines = std::vector<std::string>;

}  // namespace nlex::test
