// The fixture of the word-stage tests: an engine whose pipeline runs a
// scripted sentence writer ("st/words") ahead of the stages under test,
// with the library's own lexicon over a small "fecfg" and the real rule
// engine over a grammar assembled from text.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "depesasm/depesasm.h"
#include "dictc/dictc.h"
#include "engine/lingdb.h"
#include "pp/marker.h"
#include "support/request_fixture.h"
#include "support/sentence_stage.h"

namespace nlex::test {

class WordStageTest : public RequestTest {
protected:
    // Opens the engine over "st/words" and `stages`, the grammar text and
    // "fecfg" entries beyond "punc" (a key's further values are written as
    // the dictionaries store them: key, 0x17 and the value's number).
    ResultCode openStages(const std::vector<std::string> &stages, const std::string &grammar,
                          const std::vector<std::pair<std::string, std::string>> &fecfg = {},
                          const std::map<std::string, std::string> &params = {}) {
        std::vector<uint8_t> file;
        std::string error;
        EXPECT_TRUE(depesasm::assemble(grammar, &file, &error)) << error;
        dictc::Options options;
        options.separator = '\t';
        dictc::Dictionary cfg{"fecfg", {{"punc", ".,;:!?"}}, options};
        for (const auto &e : fecfg) cfg.entries.push_back(e);
        dictc::Entry entry;
        EXPECT_TRUE(dictc::compile({cfg}, {}, &entry, &error)) << error;
        packageEntries = {{"depes_smp_main", std::string(file.begin(), file.end())},
                          {"sysdct_smp_main", std::string(entry.bytes.begin(), entry.bytes.end())}};
        extraObjects = {{"FE_DEPES", "fe/fe_depes"}};
        realLexicon = true;
        addStage("st/words").process = writer(&script);
        std::map<std::string, std::string> all{{"langcode", "smp"}, {"fecfg", "main"}, {"voice", "v1"}};
        all.insert(params.begin(), params.end());
        std::vector<std::string> components{"st/words"};
        components.insert(components.end(), stages.begin(), stages.end());
        return openEngine(components, all);
    }

    ResultCode run() { return process("x"); }
    std::vector<WordRecord> words() { return readWords(hEngine); }

    SentenceScript script;
};

// A second value of a "fecfg" key as the dictionary stores it.
inline std::string nthValueKey(const std::string &key, int n) { return key + "\x17" + std::to_string(n); }

}  // namespace nlex::test
