// Held-out accuracy of trained trees through the library's decision-tree
// engine. The trees are grown and written by the trainer and the writer,
// and the model block is handed to dtg2p_Create exactly as the word stage
// hands it a chunk's data, so the figures are the engine's.
#include "detrw/eval.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>

#include "dtree/dtg2p.h"
#include "runtime/objrt.h"
#include "runtime/rtcontainers.h"

namespace detrw {

namespace {

// Splits a pronunciation list into training and held-out words, grows trees from the first part
// and scores the engine's output on the second. evaluate drives the run: transcribe turns a
// held-out word into ranked strings, splitTranscription cuts each string into phoneme names, and
// editDistance measures how far the best one is from a reference. One engine node serves the whole
// held-out loop and is deleted after it. The four host functions wrap the C heap for the engine's
// allocator and ignore their context argument, which evaluate sets to null.
void *hostAlloc(void *, size_t size) { return std::malloc(size); }
void *hostCalloc(void *, size_t count, size_t size) { return std::calloc(count, size); }
void *hostRealloc(void *, void *pBlock, size_t size) { return std::realloc(pBlock, size); }
void hostFree(void *, void *pBlock) { std::free(pBlock); }

// Counts the insertions, deletions and substitutions that turn a into b, keeping a single row of
// the usual table. After pass i, row[j] is the distance between the first i names of a and the
// first j of b. For a = k a t and b = k t the row goes 0 1 2, 1 0 1, 2 1 1, 3 2 1, so the result
// is 1.
size_t editDistance(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saves the previous row's value before it is overwritten, because the next column
            // needs it as its diagonal.
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The node's transcriptions of one word, best first.
bool transcribe(const nlex::Allocator *pAlloc, nlex::G2PNode *pNode, const std::string &word,
                std::vector<std::string> *pOut, std::string *pError) {
    pOut->clear();
    nlex::Message *pMsg = nullptr;
    if (nlex::msg_Create(pAlloc, pAlloc, word.data(), static_cast<uint32_t>(word.size()), nlex::kMsgTypeWord, 0,
                         &pMsg) != nlex::kErrNone) {
        *pError = "cannot make a word message";
        return false;
    }
    // From here on failures are carried in e instead of returning, so the queue and the word
    // message are released on one path.
    nlex::PtrQueue queue{};
    nlex::EngineError e = nlex::PtrQueue_Init(&queue, pAlloc, 8, 8);
    if (e == nlex::kErrNone) e = nlex::dtg2p_Process(&pNode->base, pMsg, &queue);
    while (e == nlex::kErrNone && !nlex::PtrQueue_IsEmpty(&queue)) {
        auto *pResult = static_cast<nlex::Message *>(nlex::PtrQueue_Front(&queue));
        // The text is copied out before the message that holds it is deleted.
        pOut->emplace_back(pResult->pData != nullptr ? reinterpret_cast<const char *>(pResult->pData) : "");
        nlex::msg_Delete(pAlloc, pResult);
        nlex::PtrQueue_Pop(&queue);
    }
    // Finds something only when an error ended the loop above early; the messages still queued are
    // deleted here, before the queue goes.
    while (!nlex::PtrQueue_IsEmpty(&queue)) {
        nlex::msg_Delete(pAlloc, static_cast<nlex::Message *>(nlex::PtrQueue_Front(&queue)));
        nlex::PtrQueue_Pop(&queue);
    }
    nlex::PtrQueue_Destroy(&queue.base);
    nlex::msg_Delete(pAlloc, pMsg);
    if (e != nlex::kErrNone) {
        *pError = "the engine failed on \"" + word + "\" (" + std::to_string(static_cast<int>(e)) + ")";
        return false;
    }
    return true;
}

}  // namespace

// Scans left to right and never revisits a choice: with the names t, tS and a, "tSa" gives tS, a.
// Empty text succeeds with an empty list. On failure pPhonemes keeps the names matched so far.
bool splitTranscription(const std::string &text, const std::vector<std::string> &names,
                        std::vector<std::string> *pPhonemes) {
    pPhonemes->clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t best = 0;
        const std::string *pBest = nullptr;
        for (const std::string &n : names) {
            // Starting best at 0 rules out empty names, so every match moves the position forward
            // and the loop ends.
            if (n.size() > best && text.compare(at, n.size(), n) == 0) {
                best = n.size();
                pBest = &n;
            }
        }
        if (pBest == nullptr) return false;
        pPhonemes->push_back(*pBest);
        at += best;
    }
    return true;
}

// Adds to the counters in pResult without clearing them, and the maxTrain limit reads trainWords,
// so the caller must pass a fresh EvalResult. A failure can leave it partly filled.
bool evaluate(const std::vector<Pronunciation> &list, const EvalOptions &options, EvalResult *pResult,
              std::string *pError) {
    // With every at 0 the modulo below would divide by zero, and with 1 no word would be left to
    // train on.
    if (options.every < 2 || options.nbest == 0) {
        *pError = "evaluation options out of range";
        return false;
    }
    // Distinct words in order of first appearance; every every-th is held out.
    std::map<std::string, size_t> index;
    std::vector<std::vector<const Pronunciation *>> words;
    for (const Pronunciation &p : list) {
        // emplace leaves an existing entry alone, so a repeated word gets its first index back and
        // its variants gather in one group.
        const auto [it, added] = index.emplace(p.word, words.size());
        if (added) words.emplace_back();
        words[it->second].push_back(&p);
    }
    std::vector<Pronunciation> training;
    std::vector<size_t> held;
    for (size_t w = 0; w < words.size(); ++w) {
        // With every at 10, the words at indices 9, 19, 29 and so on are held out.
        if (w % options.every == options.every - 1) {
            // Held-out words beyond maxHeld are dropped, not moved to training, so this limit
            // doesn't change the trees.
            if (options.maxHeld == 0 || held.size() < options.maxHeld) held.push_back(w);
        } else if (options.maxTrain == 0 || pResult->trainWords < options.maxTrain) {
            ++pResult->trainWords;
            for (const Pronunciation *p : words[w]) training.push_back(*p);
        }
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::string source;
    TrainReport report;
    TreeSource tree;
    std::vector<uint8_t> block;
    if (!train(training, options.train, &source, pError, &report) || !parseTreeSource(source, &tree, pError) ||
        !writeModel(tree, &block, pError))
        return false;
    const auto t1 = std::chrono::steady_clock::now();
    pResult->trainSeconds = std::chrono::duration<double>(t1 - t0).count();
    pResult->treeNodes = report.nodes;
    std::set<char> letters;
    for (const Pronunciation &p : training) letters.insert(p.word.begin(), p.word.end());

    nlex::Allocator alloc{};
    nlex::mem_InitAllocator(&alloc, hostAlloc, hostCalloc, hostRealloc, hostFree, nullptr);
    nlex::G2PNode *pNode = nullptr;
    if (nlex::dtg2p_Create(&alloc, &alloc, nullptr, block.data(), static_cast<uint32_t>(block.size()), nullptr,
                           &pNode) != nlex::kErrNone) {
        *pError = "the engine refuses the trained tree";
        return false;
    }
    // nbest is both the number of transcriptions asked of the engine and the rank limit in the
    // scoring below.
    const nlex::NodeParam n{nlex::kDtgTranscriptions, options.nbest};
    bool ok = nlex::dtg2p_SetParamList(&pNode->base, &n, 1) == nlex::kErrNone;
    if (!ok) *pError = "the engine refuses the number of transcriptions";
    std::vector<std::string> results;
    std::vector<std::string> phones;
    // Errors clear ok instead of returning, so control still reaches the deletion of the node.
    for (size_t k = 0; ok && k < held.size(); ++k) {
        const std::vector<const Pronunciation *> &variants = words[held[k]];
        const std::string &word = variants[0]->word;
        // A word with a letter the trees never saw cannot be converted.
        if (!std::all_of(word.begin(), word.end(), [&](char c) { return letters.count(c) != 0; })) continue;
        ok = transcribe(&alloc, pNode, word, &results, pError);
        if (!ok) break;
        ++pResult->heldWords;
        size_t nearest = SIZE_MAX;
        // Stands as the reference length when there is no usable first transcription to pick a
        // nearest variant.
        size_t reference = variants[0]->phonemes.size();
        for (size_t r = 0; r < results.size(); ++r) {
            const bool split = splitTranscription(results[r], tree.phonemes, &phones);
            for (const Pronunciation *v : variants) {
                const bool right = split && phones == v->phonemes;
                if (right && r == 0) ++pResult->firstRight;
                // nbest is at least 1, so a right first result counts here too; leaving both loops
                // then keeps each count to one per word.
                if (right && r < options.nbest) {
                    ++pResult->nbestRight;
                    r = results.size();  // counted once
                    break;
                }
            }
        }
        // Splits the first result again because phones may hold a later one by now.
        if (!results.empty() && splitTranscription(results[0], tree.phonemes, &phones)) {
            for (const Pronunciation *v : variants) {
                const size_t d = editDistance(phones, v->phonemes);
                // On a tie the earlier variant stays the reference.
                if (d < nearest) {
                    nearest = d;
                    reference = v->phonemes.size();
                }
            }
        }
        pResult->phones += reference;
        // A word's errors are capped at its reference length, which keeps phoneAccuracy from going
        // below zero: distance 5 against 3 phonemes adds 3. Without a usable transcription the
        // whole reference counts as wrong.
        pResult->errors += nearest == SIZE_MAX ? reference : std::min(nearest, reference);
    }
    // Measured from the end of training, so it includes creating the node and scoring as well as
    // transcribing.
    pResult->decodeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    nlex::obj_Delete(&alloc, &pNode->base.base);
    return ok;
}

}  // namespace detrw
