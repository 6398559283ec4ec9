// nlex-compare: the same corpus through nlex and through the text-to-phoneme
// functions of the open front ends installed beside it (eSpeak NG's
// espeak_TextToPhonemes, Flite's text analysis without a waveform), in one
// run, printed side by side: time to open, words per second, CPU
// instructions per word and the peak of the heap each holds.
//
//   nlex-compare [--passes N] [--sentences N] [--no-callgrind] PACKAGE CORPUS
//
// Instructions are counted by valgrind's callgrind (this machine's kernel
// may give no hardware counters): the program runs itself once per front end
// under callgrind with collection on only inside that front end's
// per-sentence function, and divides the total by the corpus words.
// nlex's peak is counted by its host memory callbacks; the others call
// malloc directly, so this program counts malloc (malloc_count.cpp).
#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_host.h"
#include "malloc_count.h"

#ifdef NLEX_BENCH_HAVE_ESPEAK
#include <espeak-ng/speak_lib.h>
#endif
#ifdef NLEX_BENCH_HAVE_FLITE
extern "C" {
#include <flite/flite.h>
// C linkage makes these names match the symbols in the Flite libraries. FliteFrontEnd also uses
// their addresses to find the library files.
void usenglish_init(cst_voice *v);
cst_lexicon *cmu_lex_init(void);
}
#endif

// Handed to posix_spawnp, so that valgrind and the child run with this process's environment.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// One front end of the comparison.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    virtual const char *name() const = 0;
    // The name of the per-sentence function callgrind collects in.
    virtual const char *counted() const = 0;
    // When this returns false, the callers go no further with the front end and do not call
    // close().
    virtual bool open() = 0;
    // One sentence through the front end; false when it refused it.
    virtual bool sentence(const char *pText) = 0;
    // The same outside the counted function (warm-up passes).
    virtual bool warm(const char *pText) = 0;
    virtual void close() = 0;
    // A timed pass over the corpus begins.
    virtual void startPass() {}
    // Heap peak since the open started, in bytes (-1: not counted).
    virtual int64_t peak() const = 0;
    // Called before open(), so that the memory taken by opening is part of the peak.
    virtual void startPeak() = 0;
    // The language data it runs on, in bytes, and what that is.
    virtual int64_t dataBytes() const = 0;
    // main() asks for this and for dataBytes() after close(), so both must work from what the
    // object itself has kept.
    virtual std::string dataNote() const = 0;
};

// --- nlex -------------------------------------------------------------------

// The request's result code.
uint32_t runNlex(nlexbench::Engine *pEngine, const char *pText) { return pEngine->process(pText); }

}  // namespace

// callgrind switches collection on and off at this function by its symbol name. It therefore has
// to stay a real function (noinline) with an unmangled name (extern "C", outside the unnamed
// namespace) equal to the string counted() returns. Renaming one without the other would leave
// nothing counted.
extern "C" __attribute__((noinline)) uint32_t bench_sentence_nlex(nlexbench::Engine *pEngine, const char *pText) {
    return runNlex(pEngine, pText);
}

namespace {

// Runs the library through nlexbench::Engine. Timed and warm-up requests both go through runNlex,
// and noteCode sorts their failures by result code for the note printed at the end.
class NlexFrontEnd : public FrontEnd {
public:
    // The package is borrowed, not copied, and must outlive this object; the path serves only for
    // the note.
    NlexFrontEnd(std::string path, const std::string *pPackage) : path_(std::move(path)), pPackage_(pPackage) {}
    const char *name() const override { return "nlex"; }
    const char *counted() const override { return "bench_sentence_nlex"; }
    bool open() override {
        // A new Engine for each open starts with zeroed heap counters, which is why startPeak()
        // has nothing to do here.
        engine_ = std::make_unique<nlexbench::Engine>();
        if (!engine_->initialize()) return false;
        const ResultCode rc = engine_->open(*pPackage_);
        if (NLEX_FAILED(rc)) std::fprintf(stderr, "nlex-compare: nlex_Open failed with 0x%08X\n", rc);
        return NLEX_SUCCEEDED(rc);
    }
    bool sentence(const char *pText) override { return noteCode(bench_sentence_nlex(engine_.get(), pText)); }
    bool warm(const char *pText) override { return noteCode(runNlex(engine_.get(), pText)); }
    // Drops the refusals of the warm-up and of earlier passes. Otherwise three passes with 2
    // refusals each would be noted as 6 or more.
    void startPass() override { refusals_.clear(); }
    void close() override {
        // Saved now, because the engine and its counter are gone by the time dataNote() is
        // printed.
        if (engine_) reports_ = engine_->reports();
        engine_.reset();
    }
    // Gives -1 once the engine is closed, so measure() has to read it before close().
    int64_t peak() const override { return engine_ ? engine_->heap().peak : -1; }
    void startPeak() override {}
    int64_t dataBytes() const override { return static_cast<int64_t>(pPackage_->size()); }
    // The package, the refusals of the last pass by result code and the
    // error reports.
    std::string dataNote() const override {
        std::string note = path_;
        for (const auto &[code, count] : refusals_) {
            // The longest text is 46 characters (2 + 20 digits + 16 + 8), so it fits with its
            // terminator.
            char text[64];
            std::snprintf(text, sizeof(text), "; %zu refused with 0x%08X", count, code);
            note += text;
        }
        if (reports_ > 0) note += "; " + std::to_string(reports_) + " error reports";
        return note;
    }

private:
    bool noteCode(uint32_t rc) {
        if (NLEX_SUCCEEDED(rc)) return true;
        ++refusals_[rc];
        return false;
    }

    std::string path_;
    std::map<uint32_t, size_t> refusals_;
    uint64_t reports_ = 0;
    const std::string *pPackage_;
    std::unique_ptr<nlexbench::Engine> engine_;
};

// A file that cannot be examined counts as 0 bytes, so it adds nothing to a sum and raises no
// error.
int64_t fileSize(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// Front ends that take their memory from malloc: the peak over what the
// process held when the open started.
class MallocPeak {
public:
    // The base holds what the process already had allocated, such as the package and the corpus.
    // With 5 MiB held at the start and a peak of 8 MiB, peak() reports 3 MiB.
    void start() {
        base_ = nlexbench::mallocOutstanding();
        nlexbench::mallocResetPeak();
    }
    // The -1 for "not counted" is printed as a dash by bytesText().
    int64_t peak() const { return nlexbench::mallocCounted() ? nlexbench::mallocPeak() - base_ : -1; }

private:
    int64_t base_ = 0;
};

// --- eSpeak NG ----------------------------------------------------------------

#ifdef NLEX_BENCH_HAVE_ESPEAK
int runEspeak(const char *pText) {
    // eSpeak NG handles one clause per call, moves p on to the rest of the text and sets it to
    // null when the text is finished. The loop is needed to get through the whole sentence.
    const void *p = pText;
    size_t phonemes = 0;
    while (p != nullptr) {
        const char *pPhonemes = espeak_TextToPhonemes(&p, espeakCHARS_UTF8, 0);
        if (pPhonemes != nullptr) phonemes += std::strlen(pPhonemes);
    }
    // A sentence that yields no phonemes at all counts as refused.
    return phonemes > 0 ? 1 : 0;
}
#endif

}  // namespace

#ifdef NLEX_BENCH_HAVE_ESPEAK
// Needs the same treatment as bench_sentence_nlex: the symbol name must match counted() and the
// call must not be inlined.
extern "C" __attribute__((noinline)) int bench_sentence_espeak(const char *pText) { return runEspeak(pText); }
#endif

namespace {

#ifdef NLEX_BENCH_HAVE_ESPEAK
class EspeakFrontEnd : public FrontEnd {
public:
    const char *name() const override { return "eSpeak NG"; }
    const char *counted() const override { return "bench_sentence_espeak"; }
    bool open() override {
        // Success gives the sample rate, so only a negative value is a failure. The last flag
        // makes missing data come back as an error here instead of ending the whole program.
        if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0) return false;
        if (espeak_SetVoiceByName("en-us") != EE_OK) return false;
        const char *pPath = nullptr;
        espeak_Info(&pPath);
        // Copied into a string of our own, since the directory is still needed after
        // espeak_Terminate().
        if (pPath != nullptr) dataDir_ = pPath;
        return true;
    }
    bool sentence(const char *pText) override { return bench_sentence_espeak(pText) != 0; }
    bool warm(const char *pText) override { return runEspeak(pText) != 0; }
    void close() override { espeak_Terminate(); }
    int64_t peak() const override { return peak_.peak(); }
    void startPeak() override { peak_.start(); }
    // The English dictionary and the phoneme tables it loads.
    int64_t dataBytes() const override {
        // A file missing from the directory adds 0, so the total covers those that are found.
        int64_t total = 0;
        for (const char *f : {"en_dict", "phontab", "phonindex", "phondata", "intonations"})
            total += fileSize(dataDir_ + "/" + f);
        return total;
    }
    std::string dataNote() const override { return dataDir_ + "/{en_dict,phontab,phonindex,phondata,intonations}"; }

private:
    MallocPeak peak_;
    std::string dataDir_;
};
#endif

// --- Flite --------------------------------------------------------------------

#ifdef NLEX_BENCH_HAVE_FLITE
// Text analysis: tokens, words, parts of speech, phrases, the lexicon and
// letter-to-sound rules, pauses and post-lexical rules; no prosody and no
// waveform.
const cst_synth_module kTextAnalysis[] = {{"tokenizer_func", default_tokenization},
                                          {"textanalysis_func", default_textanalysis},
                                          {"pos_tagger_func", default_pos_tagger},
                                          {"phrasing_func", default_phrasing},
                                          {"lexical_insertion_func", default_lexical_insertion},
                                          {"pause_insertion_func", default_pause_insertion},
                                          {"postlex_func", nullptr},
                                          {nullptr, nullptr}};

// Builds an utterance, runs the kTextAnalysis modules over it in table order and counts the items
// of its "Segment" relation. A failed module or an empty relation gives 0, which counts as
// refused. The utterance is deleted in both cases, so sentences do not pile up on the heap.
int runFlite(cst_voice *pVoice, const char *pText) {
    cst_utterance *u = new_utterance();
    utt_set_input_text(u, pText);
    utt_init(u, pVoice);
    int segments = 0;
    if (apply_synth_method(u, kTextAnalysis) != nullptr)
        for (cst_item *s = relation_head(utt_relation(u, "Segment")); s != nullptr; s = item_next(s)) ++segments;
    delete_utterance(u);
    return segments > 0 ? 1 : 0;
}
#endif

}  // namespace

#ifdef NLEX_BENCH_HAVE_FLITE
// Kept out of line under a plain C name for callgrind's toggle, like the wrappers of the other
// front ends.
extern "C" __attribute__((noinline)) int bench_sentence_flite(cst_voice *pVoice, const char *pText) {
    return runFlite(pVoice, pText);
}
#endif

namespace {

#ifdef NLEX_BENCH_HAVE_FLITE
// Asks the dynamic linker which loaded file holds the address. An address it cannot place gives an
// empty string.
std::string libraryOf(const void *pSymbol) {
    Dl_info info{};
    return dladdr(pSymbol, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

class FliteFrontEnd : public FrontEnd {
public:
    const char *name() const override { return "Flite"; }
    const char *counted() const override { return "bench_sentence_flite"; }
    bool open() override {
        flite_init();
        voice_ = new_voice();
        voice_->name = "text analysis";
        usenglish_init(voice_);
        cst_lexicon *pLex = cmu_lex_init();
        // The lexicon is handed over as a voice feature, where Flite's modules look it up.
        feat_set(voice_->features, "lexicon", lexicon_val(pLex));
        // kTextAnalysis has no default function for "postlex_func", so the lexicon's post-lexical
        // rules run because this feature names them.
        feat_set(voice_->features, "postlex_func", uttfunc_val(pLex->postlex));
        return true;
    }
    bool sentence(const char *pText) override { return bench_sentence_flite(voice_, pText) != 0; }
    bool warm(const char *pText) override { return runFlite(voice_, pText) != 0; }
    void close() override {
        delete_voice(voice_);
        voice_ = nullptr;
    }
    int64_t peak() const override { return peak_.peak(); }
    void startPeak() override { peak_.start(); }
    // Flite compiles its lexicon and rules into these libraries.
    int64_t dataBytes() const override {
        // Whole library files are measured, so their code counts along with the lexicon and the
        // rules.
        return fileSize(libraryOf(reinterpret_cast<const void *>(&cmu_lex_init))) +
               fileSize(libraryOf(reinterpret_cast<const void *>(&usenglish_init)));
    }
    std::string dataNote() const override {
        return libraryOf(reinterpret_cast<const void *>(&cmu_lex_init)) + " + " +
               libraryOf(reinterpret_cast<const void *>(&usenglish_init));
    }

private:
    MallocPeak peak_;
    cst_voice *voice_ = nullptr;
};
#endif

// --- The runs -----------------------------------------------------------------

struct Figures {
    // Stays false when open() fails; the table then shows "did not open" and the other fields keep
    // their defaults. A -1 in a figure means it was not measured.
    bool ran = false;
    double openMs = 0;
    double wordsPerSecond = 0;
    double instructionsPerWord = -1;
    int64_t peak = -1;
    size_t refused = 0;
};

// These first sentences run before any timing or counting, so first-use costs stay out of the
// figures. A shorter corpus is warmed with all it has.
constexpr size_t kWarmSentences = 50;

// Opens the front end, warms it, times `passes` passes over the corpus
// and keeps the best.
Figures measure(FrontEnd &fe, const std::vector<std::string> &corpus, size_t words, int passes) {
    Figures f;
    // Has to come before open(), and outside the timed span, for the peak to cover the opening.
    fe.startPeak();
    const auto t0 = Clock::now();
    if (!fe.open()) {
        std::fprintf(stderr, "nlex-compare: %s did not open\n", fe.name());
        return f;
    }
    f.openMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    for (size_t i = 0; i < std::min(kWarmSentences, corpus.size()); ++i) fe.warm(corpus[i].c_str());
    double best = 0;
    for (int p = 0; p < passes; ++p) {
        size_t refused = 0;
        fe.startPass();
        const auto start = Clock::now();
        for (const std::string &s : corpus)
            if (!fe.sentence(s.c_str())) ++refused;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The first pass must set the value, as best starts at 0 and no time would be below that.
        // Passes of 2.0, 1.8 and 1.9 s keep 1.8, so 9,000 words give 5,000 words per second.
        if (p == 0 || seconds < best) best = seconds;
        // Overwritten by each pass, so the figure is that of the last pass and not a sum, in step
        // with the refusals NlexFrontEnd keeps.
        f.refused = refused;
    }
    f.wordsPerSecond = best > 0 ? static_cast<double>(words) / best : 0;
    // Read before close(). It covers the open, the warm-up and all the passes.
    f.peak = fe.peak();
    fe.close();
    f.ran = true;
    return f;
}

// The child under callgrind: open, warm up, one counted pass.
int countedPass(FrontEnd &fe, const std::vector<std::string> &corpus) {
    if (!fe.open()) return 1;
    // warm() bypasses the counted function, so callgrind's collection stays off during these
    // sentences.
    for (size_t i = 0; i < std::min(kWarmSentences, corpus.size()); ++i) fe.warm(corpus[i].c_str());
    for (const std::string &s : corpus) fe.sentence(s.c_str());
    fe.close();
    return 0;
}

// The shell returns 0 only when valgrind was found and ran; its output is thrown away.
bool haveValgrind() { return std::system("valgrind --version >/dev/null 2>&1") == 0; }

// The instructions callgrind counted in the front end's per-sentence
// function ("summary:" or "totals:" of its output); -1 when it failed.
double callgrindInstructions(const FrontEnd &fe, const std::vector<std::string> &args) {
    // A writable array, because mkdtemp puts the name it chose in place of the X's.
    char dir[] = "/tmp/nlex-compare.XXXXXX";
    if (mkdtemp(dir) == nullptr) return -1;
    const std::string out = std::string(dir) + "/callgrind.out";
    // Collection starts switched off and is toggled by the counted function, so opening, warming
    // up and closing add nothing to the total. The program and its own arguments follow valgrind's
    // options.
    std::vector<std::string> argv = {"valgrind",
                                     "--tool=callgrind",
                                     "--callgrind-out-file=" + out,
                                     "--collect-atstart=no",
                                     std::string("--toggle-collect=") + fe.counted(),
                                     "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    // These pointers reach into the strings of argv, so argv must not change from here until the
    // spawn is done.
    for (std::string &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    double total = -1;
    if (posix_spawnp(&pid, "valgrind", nullptr, nullptr, cargv.data(), environ) == 0) {
        int status = 0;
        // The output file is complete only once the child has ended, so the wait comes before the
        // read.
        waitpid(pid, &status, 0);
        std::ifstream in(out);
        std::string line;
        // A child that was killed or returned non-zero has none of its output read, and the total
        // stays -1.
        while (WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::getline(in, line)) {
            if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) {
                // Takes the first number after the colon: "summary: 123456" gives 123456.
                total = std::strtod(line.c_str() + line.find(':') + 1, nullptr);
                break;
            }
        }
    }
    // The file goes first, as rmdir removes only an empty directory.
    std::remove(out.c_str());
    rmdir(dir);
    return total;
}

// Rounds to the nearest whole number, for values of zero or more. 1234567.6 becomes 1234568, and a
// comma goes in where 6 and then 3 digits remain: 1,234,568.
std::string withThousands(double value) {
    std::string digits = std::to_string(static_cast<long long>(value + 0.5));
    std::string s;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

// 1536 bytes read as "1.5 KiB", while a negative count is shown as a dash.
std::string bytesText(int64_t bytes) {
    if (bytes < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    return text;
}

constexpr const char *kUsage =
    "usage: nlex-compare [--passes N] [--sentences N] [--no-callgrind] PACKAGE CORPUS\n";

}  // namespace

// Runs in two roles. The parent measures each front end in its own process, then starts a copy of
// itself under callgrind for the instruction count. The copy, marked by --counted-pass, makes one
// pass with the named front end and prints no table.
int main(int argc, char **argv) {
    int passes = 3;
    // Zero means the whole corpus, which is also what a --sentences value that is not a number
    // gives.
    size_t limit = 0;
    bool callgrind = true;
    std::string countOnly;  // the child's front end
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--passes" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, and the lower bound turns that into one
            // pass.
            passes = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--sentences" && i + 1 < argc) {
            limit = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--no-callgrind") {
            callgrind = false;
        } else if (a == "--counted-pass" && i + 1 < argc) {
            countOnly = argv[++i];
        } else if (!a.empty() && a[0] != '-') {
            operands.push_back(a);
        } else {
            // An option that lacks its value ends up here too, such as --passes as the last
            // argument.
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
    }
    if (operands.size() != 2) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    std::string package;
    std::vector<std::string> corpus;
    if (!nlexbench::readFile(operands[0], &package)) {
        std::fprintf(stderr, "nlex-compare: cannot read the package %s\n", operands[0].c_str());
        return 1;
    }
    if (!nlexbench::readCorpus(operands[1], &corpus)) {
        std::fprintf(stderr, "nlex-compare: cannot read the corpus %s\n", operands[1].c_str());
        return 1;
    }
    // Cut before the words are counted, so that the per-word figures match the sentences really
    // run.
    if (limit > 0 && limit < corpus.size()) corpus.resize(limit);
    const size_t words = nlexbench::countWords(corpus);

    std::vector<std::unique_ptr<FrontEnd>> frontEnds;
    // nlex must stay first, because the ratios at the end divide by figures[0]. The package is
    // declared earlier in main() and so outlives this borrowed pointer.
    frontEnds.push_back(std::make_unique<NlexFrontEnd>(operands[0], &package));
#ifdef NLEX_BENCH_HAVE_ESPEAK
    frontEnds.push_back(std::make_unique<EspeakFrontEnd>());
#endif
#ifdef NLEX_BENCH_HAVE_FLITE
    frontEnds.push_back(std::make_unique<FliteFrontEnd>());
#endif

    // The child leaves here, before any timing and before it could start valgrind again. Its exit
    // code tells the parent whether the count can be used; an unknown name gives 1.
    if (!countOnly.empty()) {
        for (auto &fe : frontEnds)
            if (countOnly == fe->name()) return countedPass(*fe, corpus);
        return 1;
    }

    // With --no-callgrind the check is skipped, so valgrind is not started at all.
    const bool counting = callgrind && haveValgrind();
    if (callgrind && !counting) std::fprintf(stderr, "nlex-compare: valgrind not found, no instruction counts\n");
    std::vector<Figures> figures;
    for (auto &fe : frontEnds) {
        Figures f = measure(*fe, corpus, words, passes);
        if (f.ran && counting) {
            std::vector<std::string> args = {"/proc/self/exe"};
            char self[4096];
            // Resolved in this process, because /proc/self means whichever process opens it and
            // valgrind would find itself there. readlink adds no terminator, so the length n is
            // used for the copy.
            const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
            if (n > 0) args[0].assign(self, static_cast<size_t>(n));
            args.insert(args.end(), {"--counted-pass", fe->name()});
            // The child must cut the corpus in the same way, since its total is divided by the
            // word count of this process.
            if (limit > 0) args.insert(args.end(), {"--sentences", std::to_string(limit)});
            args.insert(args.end(), {operands[0], operands[1]});
            const double total = callgrindInstructions(*fe, args);
            // A failed count comes back as -1 and leaves the figure unset, which the table shows
            // as a dash.
            if (total > 0) f.instructionsPerWord = total / static_cast<double>(words);
        }
        // Stored even when the front end did not open, so that figures[i] keeps matching
        // frontEnds[i] in the loops below.
        figures.push_back(f);
    }

    std::printf("corpus: %s, %zu sentences, %zu words\n\n", operands[1].c_str(), corpus.size(), words);
    std::printf("| front end | instructions per word | words per second | peak heap | open | language data |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (size_t i = 0; i < frontEnds.size(); ++i) {
        const Figures &f = figures[i];
        if (!f.ran) {
            std::printf("| %s | did not open | | | | |\n", frontEnds[i]->name());
            continue;
        }
        std::printf("| %s | %s | %s | %s | %.2f ms | %s |\n", frontEnds[i]->name(),
                    f.instructionsPerWord > 0 ? withThousands(f.instructionsPerWord).c_str() : "-",
                    withThousands(f.wordsPerSecond).c_str(), bytesText(f.peak).c_str(), f.openMs,
                    bytesText(frontEnds[i]->dataBytes()).c_str());
    }
    std::printf("\n");
    for (size_t i = 0; i < frontEnds.size(); ++i) {
        std::printf("%s: language data %s", frontEnds[i]->name(), frontEnds[i]->dataNote().c_str());
        if (figures[i].ran && figures[i].refused > 0) std::printf("; %zu sentences refused", figures[i].refused);
        std::printf("\n");
    }
    // Starts at 1 to compare the others with nlex, and skips pairs where either count is missing.
    // 30,000 instructions against 10,000 for nlex print as 3.00, so above 1 means more work per
    // word than nlex.
    for (size_t i = 1; i < frontEnds.size(); ++i)
        if (figures[0].instructionsPerWord > 0 && figures[i].instructionsPerWord > 0)
            std::printf("instructions per word, %s / nlex: %.2f\n", frontEnds[i]->name(),
                        figures[i].instructionsPerWord / figures[0].instructionsPerWord);
    return 0;
}
