// The English package through the library's exported functions: the first
// transcription of dictionary words as the pronouncing dictionary gives
// them, a word's dictionary variants among the further ones, homographs
// read by their neighbours, the sentence rule of the weak "the", phrase
// breaks, user dictionaries over the package's words, and the IPA the
// converter gives with the package's maps.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ipa/ipaconv.h"
#include "support/en_package.h"
#include "udict/udict.h"

namespace nlex::test {
namespace {

class EnglishPackage : public EnglishPackageTest {
protected:
    // One request: it succeeds with this orthography and this cheapest
    // transcription.
    void expectFirst(const char *pText, const std::string &orthography, const char *pFirst) {
        SCOPED_TRACE(pText);
        const EnglishOutput out = run(pText);
        EXPECT_EQ(out.status, kOk);
        EXPECT_EQ(out.orthography, orthography);
        ASSERT_FALSE(out.transcriptions.empty());
        EXPECT_EQ(out.transcriptions[0], pFirst);
    }
};

struct FirstCase {
    const char *text;
    const char *first;  // the cheapest transcription
};

TEST_F(EnglishPackage, FirstTranscriptions) {
    const FirstCase cases[] = {
        // dictionary
        {"Hello world.", "#hAlo_wRld#"},
        {"The cat sat on the mat.", "#DA_k@t_s@t_an_DA_m@t#"},
        {"She sells sea shells by the sea shore.", "#Si_sElz_si_SElz_bY_DA_si_Scr#"},
        {"A quick brown fox jumps over the lazy dog.", "#A_kwIk_brWn_faks_JAmps_ovR_DA_lezi_dcg#"},
        {"Tomato soup is tasty.", "#tAmeto_sup_Iz_testi#"},
        {"Data is useful.", "#detA_Iz_yusfAl#"},
        {"Tomorrow we go.", "#tAmaro_wi_go#"},
        {"Either way works.", "#iDR_we_wRks#"},
        {"My father bought a new car.", "#mY_faDR_bat_A_nu_kar#"},
        {"Water boils at night.", "#wctR_bOlz_@t_nYt#"},
        {"The children played outside.", "#DA_CIldrAn_pled_WtsYd#"},
        {"Please close the window.", "#pliz_klos_DA_wIndo#"},
        {"Music makes people happy.", "#myuzIk_meks_pipAl_h@pi#"},
        {"The government announced a new policy.", "#DA_gAvRmAnt_AnWnst_A_nu_palAsi#"},
        {"Elephants never forget.", "#ElAfAnts_nEvR_fRgEt#"},
        {"Knowledge is power.", "#nalAJ_Iz_pWR#"},
        {"The knight wore armour.", "#DA_nYt_wcr_armR#"},
        {"Psychology is a science.", "#sYkalAJi_Iz_A_sYAns#"},
        {"Honest people tell the truth.", "#anAst_pipAl_tEl_DA_truT#"},
        {"Thorough research takes time.", "#TRo_risRC_teks_tYm#"},
        {"Through the rough tough dough.", "#Tru_DA_rAf_tAf_do#"},
        {"The colonel laughed.", "#DA_kRnAl_l@ft#"},
        {"Wednesday comes after Tuesday.", "#wEnzdi_kAmz_@ftR_tuzdi#"},
        {"February is cold.", "#fEbyAwEri_Iz_kold#"},
        {"Enough is enough.", "#InAf_Iz_InAf#"},
        {"Island nations trade.", "#YlAnd_neSAnz_tred#"},
        {"Yacht races are exciting.", "#yat_resAz_ar_IksYtIG#"},
        {"Choir members sing.", "#kwYR_mEmbRz_sIG#"},
        {"Queue here please.", "#kyu_hir_pliz#"},
        {"Beautiful weather today.", "#byutAfAl_wEDR_tAde#"},
        // homograph
        {"I have read the book.", "#Y_h@v_rEd_DA_bUk#"},
        {"I will read the book.", "#Y_wIl_rid_DA_bUk#"},
        {"Read the book.", "#rid_DA_bUk#"},
        {"They read books every day.", "#De_rid_bUks_EvRi_de#"},
        {"She had read it twice.", "#Si_h@d_rEd_It_twYs#"},
        {"The lead pipe is heavy.", "#DA_lEd_pYp_Iz_hEvi#"},
        {"They lead the way.", "#De_lid_DA_we#"},
        {"She will lead the team.", "#Si_wIl_lid_DA_tim#"},
        {"A lead balloon.", "#A_lEd_bAlun#"},
        {"We live here.", "#wi_lIv_hir#"},
        {"I live in London.", "#Y_lIv_In_lAndAn#"},
        {"The show is live.", "#DA_So_Iz_lYv#"},
        {"A live concert.", "#A_lYv_kansRt#"},
        {"The world record was broken.", "#DA_wRld_rEkRd_waz_brokAn#"},
        {"They record music.", "#De_rIkcrd_myuzIk#"},
        {"I want to record it.", "#Y_want_tu_rIkcrd_It#"},
        {"The wind is cold.", "#DA_wInd_Iz_kold#"},
        {"Wind the clock.", "#wYnd_DA_klak#"},
        {"Tear it up.", "#tEr_It_Ap#"},
        {"Record the song.", "#rIkcrd_DA_scG#"},
        {"The record is old.", "#DA_rEkRd_Iz_old#"},
        {"I will wind the clock.", "#Y_wIl_wYnd_DA_klak#"},
        {"A tear fell.", "#A_tIr_fEl#"},
        {"Do not tear the paper.", "#du_nat_tEr_DA_pepR#"},
        // sentence
        {"The apple is red.", "#Di_@pAl_Iz_rEd#"},
        {"The hour is late.", "#Di_WR_Iz_let#"},
        {"I saw the elephant.", "#Y_sc_Di_ElAfAnt#"},
        // Words no dictionary holds, through the letter-to-sound tree; a
        // spelled acronym letter by letter, a read one from the dictionary.
        {"Zorblax fnurgled the quixotic wibbler.", "#zcrbl@ks_fnRgld_DA_kwIksatIk_wIblR#"},
        {"Blorptastic gleebs.", "#blcrptAstIk_glibz#"},
        {"The snorkelwump is here.", "#DA_sncrkAlwAmp_Iz_hir#"},
        {"Frumious bandersnatch.", "#frumiAs_b@ndRzn@C#"},
        // A phrase break at "but".
        {"The apple is red but the pear is green.", "#Di_@pAl_Iz_rEd#bAt_DA_pEr_Iz_grin#"},
    };
    for (const FirstCase &c : cases) expectFirst(c.text, c.text, c.first);
}

// A sentence end followed by blanks or a line end is one sentence, as is a
// line of text read with its line feed.
TEST_F(EnglishPackage, TrailingBlanksAfterTheSentenceEnd) {
    for (const char *text : {"I saw it. ", "I saw it.\n", "I saw it.\r\n", "I saw it. \t "})
        expectFirst(text, "I saw it.", "#Y_sc_It#");
}

// Phrase breaks: after a comma, semicolon or colon with blanks after it, and
// before "but"; none inside a number or where no blank follows the mark.
TEST_F(EnglishPackage, PhraseBreaks) {
    const FirstCase cases[] = {
        {"Hello, world.", "#hAlo#wRld#"},
        {"Come here; go there: now.", "#kAm_hir#go_DEr#nW#"},
        {"Red,green.", "#rEdgrin#"},  // one word: its punctuation goes
        {"It is old but good.", "#It_Iz_old#bAt_gUd#"},
    };
    for (const FirstCase &c : cases) expectFirst(c.text, c.text, c.first);
}

// The token rules write acronyms and numbers out; every word of the result
// is transcribed (the orthography as the normalisation gives it).
TEST_F(EnglishPackage, NormalisedWordsAreTranscribed) {
    struct Case {
        const char *text, *orthography, *first;
    } cases[] = {
        {"The BBC and NASA met.", "The B B C and NASA met.", "#DA_bi_bi_si_And_n@sA_mEt#"},
        {"COVID-19 is over.", "COVID-nineteen is over.", "#kovidnYntin_Iz_ovR#"},
        {"I paid $5.", "I paid five dollars.", "#Y_ped_fYv_dalRz#"},
    };
    for (const Case &c : cases) expectFirst(c.text, c.orthography, c.first);
}

// The dictionary's second pronunciation is the next transcription, at cost 1.
TEST_F(EnglishPackage, VariantsFollowInTheDictionarysOrder) {
    const FirstCase cases[] = {
        {"Hello", "#hElo#"}, {"Tomato", "#tAmato#"}, {"Either", "#YDR#"},
        {"Data", "#d@tA#"}, {"Route", "#rWt#"},     {"Often", "#cftAn#"},
    };
    for (const FirstCase &c : cases) {
        const EnglishOutput out = run(c.text);
        ASSERT_GE(out.transcriptions.size(), 2u) << c.text;
        EXPECT_EQ(out.transcriptions[1], c.first) << c.text;
    }
}

std::vector<uint8_t> compiled(const std::string &source) {
    std::vector<uint8_t> out;
    udict::Report report;
    std::string error;
    EXPECT_TRUE(udict::compileText(source, {}, &out, &report, &error)) << error;
    return out;
}

// A user transcription replaces the dictionary's and is marked as a user
// word (the group marks 0x11 "/+" around it); a user replacement changes
// the text, which is then transcribed from the package's dictionary.
TEST_F(EnglishPackage, UserDictionariesOverThePackagesWords) {
    ASSERT_EQ(loadDictionary(compiled("enu\nhello\t1\thElo\n")), kOk);
    ASSERT_EQ(loadDictionary(compiled("enu\nworld\t4\tplanet\n")), kOk);
    const EnglishOutput out = run("Hello world.");
    EXPECT_EQ(out.status, kOk);
    EXPECT_EQ(out.orthography, "Hello planet.");
    ASSERT_FALSE(out.transcriptions.empty());
    EXPECT_EQ(out.transcriptions[0], "#\x11/+hElo\x11/+_pl@nAt#");
}

// The converter prints the package's transcriptions in IPA.
TEST_F(EnglishPackage, TranscriptionsInIpa) {
    std::ifstream in(NLEX_EN_PACKAGE_PATH, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<pkgbuild::PackageEntry> entries;
    std::string error;
    ASSERT_TRUE(pkgbuild::readPackage(bytes, &entries, &error)) << error;
    ipaconv::Converter converter;
    ASSERT_TRUE(ipaconv::fromPackage(entries, &converter, &error)) << error;
    const EnglishOutput out = run("The thick book, though.");
    ASSERT_FALSE(out.transcriptions.empty());
    EXPECT_EQ(ipaconv::toIpa(converter, out.transcriptions[0]), "ðʌ θɪk bʊk | ðoʊ");
}

}  // namespace
}  // namespace nlex::test
