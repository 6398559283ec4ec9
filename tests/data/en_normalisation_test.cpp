// The English package's text normalisation seen through the library's API:
// one engine on the package the build writes (build/<preset>/data/en.qobe,
// made only when the pronouncing dictionary is installed), each sentence
// one request, its normalised orthography compared exactly. The cases are
// grouped by what they normalise; a group is one test.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "nlex.h"
#include "support/instance_fixture.h"
#include "support/mem_stream.h"

namespace nlex::test {
namespace {

// A row runs only when its kind equals one of the strings listed in INSTANTIATE_TEST_SUITE_P at
// the end. The test walks the whole table for each listed kind and passes over the other rows, so
// a new kind has to be added in both places, or its rows are skipped by every instance without a
// failure.
struct Case {
    // Matched by content against the test parameter, so rows of one kind need not stand together.
    // It also becomes part of the test's name, which needs it to begin with a lower-case ASCII
    // letter.
    const char *kind;
    // Passed to nlex_Process as it stands, as a zero-terminated string. Rows such as "The prize is
    // €20." hold characters outside ASCII, so the encoding of this source is part of the input.
    const char *text;
    // Compared as a whole string, so letter case, spaces and punctuation count. "Dr. Smith paid 15
    // dollars." has to give a lower-case "doctor" even at the start of the sentence, and "He lives
    // on Main St." keeps one final period after "street", although the abbreviation's own period
    // goes in "Main St. in Boston".
    const char *orthography;
};

// clang-format off
const Case kCases[] = {
    // Cardinals
    {"cardinal", "I have 7 cats.",
     "I have seven cats."},
    {"cardinal", "She is 21 years old.",
     "She is twenty-one years old."},
    {"cardinal", "We sold 100 cars.",
     "We sold one hundred cars."},
    {"cardinal", "He counted 101 sheep.",
     "He counted one hundred one sheep."},
    {"cardinal", "The room holds 115 people.",
     "The room holds one hundred fifteen people."},
    {"cardinal", "There are 1234 books.",
     "There are one thousand two hundred thirty-four books."},
    {"cardinal", "There are 1,234 books.",
     "There are one thousand two hundred thirty-four books."},
    {"cardinal", "The town has 10,000 people.",
     "The town has ten thousand people."},
    {"cardinal", "The city has 1000000 people.",
     "The city has one million people."},
    {"cardinal", "The city has 1,000,000 people.",
     "The city has one million people."},
    {"cardinal", "We need 2,000,005 bricks.",
     "We need two million five bricks."},
    {"cardinal", "It weighs 999,999,999,999 tons.",
     "It weighs nine hundred ninety-nine billion nine hundred ninety-nine million nine hundred ninety-nine thousand nine hundred ninety-nine tons."},
    {"cardinal", "It cost 12000000000 yen.",
     "It cost twelve billion yen."},
    {"cardinal", "The score was 0 to 3.",
     "The score was zero to three."},
    {"cardinal", "He ran 40 laps and 90 more.",
     "He ran forty laps and ninety more."},
    {"cardinal", "Add 17 and 13.",
     "Add seventeen and thirteen."},
    {"cardinal", "She wrote 1,001 stories.",
     "She wrote one thousand one stories."},
    {"cardinal", "Room 310 is free.",
     "Room three hundred ten is free."},
    {"cardinal", "It holds 123456789012 bytes.",
     "It holds one hundred twenty-three billion four hundred fifty-six million seven hundred eighty-nine thousand twelve bytes."},
    {"cardinal", "Its code is 1234567890123.",
     "Its code is one two three four five six seven eight nine zero one two three."},
    {"cardinal", "It is 10,000,000,000,000 now.",
     "It is one zero zero zero zero zero zero zero zero zero zero zero zero zero now."},
    {"cardinal", "Use version 1.2.3 now.",
     "Use version one dot two dot three now."},
    {"cardinal", "The code is 007.",
     "The code is zero zero seven."},
    // NegativeNumbers
    {"negative", "It was -5 degrees.",
     "It was minus five degrees."},
    {"negative", "The balance is -1,200.",
     "The balance is minus one thousand two hundred."},
    {"negative", "Take I-95 north.",
     "Take I-ninety-five north."},
    {"negative", "Take COVID-19 seriously.",
     "Take COVID-nineteen seriously."},
    {"negative", "The low was -3.5 today.",
     "The low was minus three point five today."},
    // Decimals
    {"decimal", "Pi is 3.14 or so.",
     "Pi is three point one four or so."},
    {"decimal", "It grew 0.5 percent.",
     "It grew zero point five percent."},
    {"decimal", "The rate is 12.75 now.",
     "The rate is twelve point seven five now."},
    {"decimal", "It is 1,234.5 meters long.",
     "It is one thousand two hundred thirty-four point five meters long."},
    // Ordinals
    {"ordinal", "He came 1st in the race.",
     "He came first in the race."},
    {"ordinal", "She was 2nd and he was 3rd.",
     "She was second and he was third."},
    {"ordinal", "It is our 22nd year.",
     "It is our twenty-second year."},
    {"ordinal", "The 11th and 12th and 13th floors.",
     "The eleventh and twelfth and thirteenth floors."},
    {"ordinal", "Her 40th birthday was fun.",
     "Her fortieth birthday was fun."},
    {"ordinal", "The 101st visitor won.",
     "The one hundred first visitor won."},
    {"ordinal", "It was the 100th day.",
     "It was the one hundredth day."},
    {"ordinal", "He finished 21st of 30.",
     "He finished twenty-first of thirty."},
    // Years
    {"year", "It happened in 1984.",
     "It happened in nineteen eighty-four."},
    {"year", "She was born in 2005.",
     "She was born in two thousand five."},
    {"year", "They met in 1900.",
     "They met in nineteen hundred."},
    {"year", "It was built in 1905.",
     "It was built in nineteen oh five."},
    {"year", "We moved in 2010.",
     "We moved in twenty ten."},
    {"year", "Since 1999 we have grown.",
     "Since nineteen ninety-nine we have grown."},
    {"year", "Prices rose from 1970 until 2000.",
     "Prices rose from nineteen seventy until two thousand."},
    {"year", "The 1990s were fun.",
     "The nineteen nineties were fun."},
    {"year", "Music of the '80s is back.",
     "Music of the eighties is back."},
    {"year", "It ends in 2026.",
     "It ends in twenty twenty-six."},
    // Money
    {"currency", "It costs $5.",
     "It costs five dollars."},
    {"currency", "It costs $1.",
     "It costs one dollar."},
    {"currency", "It costs $3.50.",
     "It costs three dollars and fifty cents."},
    {"currency", "It costs $1.01.",
     "It costs one dollar and one cent."},
    {"currency", "It costs $0.99.",
     "It costs ninety-nine cents."},
    {"currency", "It costs $12.00.",
     "It costs twelve dollars."},
    {"currency", "He paid $1,250 in cash.",
     "He paid one thousand two hundred fifty dollars in cash."},
    {"currency", "The prize is €20.",
     "The prize is twenty euros."},
    {"currency", "The fee is €1.50 now.",
     "The fee is one euro and fifty cents now."},
    {"currency", "She earns £1m a year.",
     "She earns one million pounds a year."},
    {"currency", "It sold for £3.20.",
     "It sold for three pounds and twenty pence."},
    {"currency", "The deal is worth $2.5 million.",
     "The deal is worth two point five million dollars."},
    {"currency", "They raised $3bn last year.",
     "They raised three billion dollars last year."},
    {"currency", "The budget is $5 billion.",
     "The budget is five billion dollars."},
    {"currency", "Pay 5$ now.",
     "Pay five dollars now."},
    {"currency", "It costs $5.5 now.",
     "It costs five point five dollars now."},
    {"currency", "Tickets cost $20-$30.",
     "Tickets cost twenty to thirty dollars."},
    {"currency", "It costs 20€ here.",
     "It costs twenty euros here."},
    // Percentages
    {"percent", "Sales rose 25% this year.",
     "Sales rose twenty-five percent this year."},
    {"percent", "Only 3.5% voted.",
     "Only three point five percent voted."},
    {"percent", "It is 100% true.",
     "It is one hundred percent true."},
    {"percent", "Tax is 7% on goods.",
     "Tax is seven percent on goods."},
    // Times
    {"time", "We meet at 10:30 today.",
     "We meet at ten thirty today."},
    {"time", "The bus leaves at 10:05 sharp.",
     "The bus leaves at ten oh five sharp."},
    {"time", "Come at 10:00 please.",
     "Come at ten o'clock please."},
    {"time", "It opens at 10:00 a.m. daily.",
     "It opens at ten a.m. daily."},
    {"time", "It closes at 5 p.m. on Fridays.",
     "It closes at five p.m. on Fridays."},
    {"time", "Call me at 7:45pm tonight.",
     "Call me at seven forty-five p.m. tonight."},
    {"time", "Dinner is at 9pm sharp.",
     "Dinner is at nine p.m. sharp."},
    {"time", "The train left at 10.30 p.m. yesterday.",
     "The train left at ten thirty p.m. yesterday."},
    {"time", "Lunch is at 12:15.",
     "Lunch is at twelve fifteen."},
    {"time", "The alarm rang at 6:00 a.m. today.",
     "The alarm rang at six a.m. today."},
    // Dates
    {"date", "It is due on 12/25/2026.",
     "It is due on December twenty-fifth, twenty twenty-six."},
    {"date", "She was born on 7/4/1976.",
     "She was born on July fourth, nineteen seventy-six."},
    {"date", "The test is on 01/02/2003.",
     "The test is on January second, two thousand three."},
    {"date", "We met on 25 December 2026.",
     "We met on the twenty-fifth of December twenty twenty-six."},
    {"date", "It began on 1 May 1990.",
     "It began on the first of May nineteen ninety."},
    {"date", "We left on 3 Jan. 2021.",
     "We left on the third of January twenty twenty-one."},
    {"date", "The party is on Dec. 25.",
     "The party is on December twenty-fifth."},
    {"date", "He arrived on December 25, 2026.",
     "He arrived on December twenty-fifth, twenty twenty-six."},
    {"date", "It opened in March 2019.",
     "It opened in March twenty nineteen."},
    {"date", "The deadline is Feb. 3.",
     "The deadline is February third."},
    {"date", "Rent is due by the 1st of June.",
     "Rent is due by the first of June."},
    {"date", "We wed on June 21st, 1998.",
     "We wed on June twenty-first, nineteen ninety-eight."},
    // TelephoneNumbers
    {"phone", "Call 555-123-4567 now.",
     "Call five five five, one two three, four five six seven now."},
    {"phone", "Call (555) 123-4567 today.",
     "Call five five five, one two three, four five six seven today."},
    {"phone", "Dial 1-800-555-1234 for help.",
     "Dial one, eight zero zero, five five five, one two three four for help."},
    {"phone", "Call (555)123-4567 today.",
     "Call five five five, one two three, four five six seven today."},
    {"phone", "Call +1 555 123 4567.",
     "Call plus one five five five, one two three, four five six seven."},
    {"phone", "Fax 555.987.6543 anytime.",
     "Fax five five five, nine eight seven, six five four three anytime."},
    // Ranges
    {"range", "The war lasted 1939-1945.",
     "The war lasted nineteen thirty-nine to nineteen forty-five."},
    {"range", "Read pages 5-10 tonight.",
     "Read pages five to ten tonight."},
    {"range", "It ran from 1990-95.",
     "It ran from nineteen ninety to ninety-five."},
    {"range", "Ages 18-25 may apply.",
     "Ages eighteen to twenty-five may apply."},
    // RomanNumerals
    {"roman", "Henry VIII had six wives.",
     "Henry the eighth had six wives."},
    {"roman", "Elizabeth II was queen.",
     "Elizabeth the second was queen."},
    {"roman", "Louis XIV built Versailles.",
     "Louis the fourteenth built Versailles."},
    {"roman", "Pope John XXIII was kind.",
     "Pope John the twenty-third was kind."},
    {"roman", "Louis XXX was fictional.",
     "Louis the thirtieth was fictional."},
    {"roman", "World War II ended.",
     "World War two ended."},
    {"roman", "Read Chapter IV first.",
     "Read Chapter four first."},
    {"roman", "Then I left.",
     "Then I left."},
    // Addresses
    {"address", "Mail john.smith@example.com today.",
     "Mail john dot smith at example dot com today."},
    {"address", "Write to info@nlex-test.org now.",
     "Write to info at nlex dash test dot org now."},
    {"address", "Visit www.example.com today.",
     "Visit w w w dot example dot com today."},
    {"address", "Go to https://example.org/path/page.html now.",
     "Go to h t t p s colon slash slash example dot org slash path slash page dot html now."},
    {"address", "See http://test.net for more.",
     "See h t t p colon slash slash test dot net for more."},
    {"address", "Try example.com first.",
     "Try example dot com first."},
    // Symbols
    {"symbol", "Tom & Jerry are friends.",
     "Tom and Jerry are friends."},
    {"symbol", "It is 5 + 3.",
     "It is five plus three."},
    {"symbol", "He is #1 again.",
     "He is number one again."},
    {"symbol", "I love R&D work.",
     "I love R and D work."},
    {"symbol", "Use the @ sign.",
     "Use the at sign."},
    {"symbol", "It was 20 degrees or 20° today.",
     "It was twenty degrees or twenty degrees today."},
    {"symbol", "It is 20°C today.",
     "It is twenty degrees Celsius today."},
    {"symbol", "It was -5°C.",
     "It was minus five degrees Celsius."},
    {"symbol", "It is 68°F outside.",
     "It is sixty-eight degrees Fahrenheit outside."},
    {"symbol", "Add 1/2 cup.",
     "Add one half cup."},
    {"symbol", "Grab 3/4 of it.",
     "Grab three quarters of it."},
    {"symbol", "It runs 24/7.",
     "It runs twenty-four seven."},
    {"symbol", "It is 2 = 2.",
     "It is two equals two."},
    // Abbreviations
    {"abbreviation", "Dr. Smith paid 15 dollars.",
     "doctor Smith paid fifteen dollars."},
    {"abbreviation", "Mr Smith met Dr Jones.",
     "mister Smith met doctor Jones."},
    {"abbreviation", "Mr. Jones is here.",
     "mister Jones is here."},
    {"abbreviation", "Mrs. Brown and Ms. Lee met.",
     "missus Brown and miz Lee met."},
    {"abbreviation", "Prof. Green teaches math.",
     "professor Green teaches math."},
    {"abbreviation", "St. Louis is big.",
     "saint Louis is big."},
    {"abbreviation", "He lives on Main St. in Boston.",
     "He lives on Main street in Boston."},
    {"abbreviation", "He lives on Main St.",
     "He lives on Main street."},
    {"abbreviation", "We saw Mount St. Helens.",
     "We saw Mount saint Helens."},
    {"abbreviation", "Bring pens, paper, etc.",
     "Bring pens, paper, et cetera."},
    {"abbreviation", "Apples, pears, etc., are fine.",
     "Apples, pears, et cetera, are fine."},
    {"abbreviation", "Acme Ltd. and Acme Corp. merged.",
     "Acme limited and Acme corporation merged."},
    {"abbreviation", "It was Smith vs. Jones.",
     "It was Smith versus Jones."},
    {"abbreviation", "It is approx. ten miles.",
     "It is approximately ten miles."},
    {"abbreviation", "Eat fruit, e.g. apples.",
     "Eat fruit, for example apples."},
    {"abbreviation", "Use one, i.e. the best.",
     "Use one, that is the best."},
    {"abbreviation", "No. 5 is mine.",
     "number five is mine."},
    {"abbreviation", "He works for Acme Inc.",
     "He works for Acme incorporated."},
    {"abbreviation", "The U.S. economy grew.",
     "The U S economy grew."},
    {"abbreviation", "Smith et al. wrote it.",
     "Smith and others wrote it."},
    {"abbreviation", "Gen. Lee and Capt. Kirk met.",
     "general Lee and captain Kirk met."},
    {"abbreviation", "John Smith Jr. spoke.",
     "John Smith junior spoke."},
    {"abbreviation", "It was written by Smith et al.",
     "It was written by Smith and others."},
    // Units
    {"units", "It is 5 km away.",
     "It is five kilometers away."},
    {"units", "It weighs 3 kg.",
     "It weighs three kilograms."},
    {"units", "He drove 10 mph.",
     "He drove ten miles per hour."},
    {"units", "It is 1 km long.",
     "It is one kilometer long."},
    {"units", "It weighs 1 kg.",
     "It weighs one kilogram."},
    {"units", "It is 2.5 km wide.",
     "It is two point five kilometers wide."},
    {"units", "Take 500 mg daily.",
     "Take five hundred milligrams daily."},
    {"units", "It holds 2 l of water.",
     "It holds two liters of water."},
    {"units", "He is 6 ft tall.",
     "He is six feet tall."},
    {"units", "It has 16 GB of memory.",
     "It has sixteen gigabytes of memory."},
    {"units", "The tower is 300 m high.",
     "The tower is three hundred meters high."},
    {"units", "Wait 5 min please.",
     "Wait five minutes please."},
    {"units", "It runs at 3 GHz.",
     "It runs at three gigahertz."},
    {"units", "It is 100km away.",
     "It is one hundred kilometers away."},
    // Acronyms
    {"acronym", "The BBC reported it.",
     "The B B C reported it."},
    {"acronym", "Learn HTML today.",
     "Learn H T M L today."},
    {"acronym", "The FBI and CIA agreed.",
     "The F B I and C I A agreed."},
    {"acronym", "NASA sent a probe.",
     "NASA sent a probe."},
    {"acronym", "NATO met today.",
     "NATO met today."},
    {"acronym", "He works at IBM.",
     "He works at I B M."},
    {"acronym", "The UNESCO site is old.",
     "The UNESCO site is old."},
    // Mixed
    {"mixed", "On 12/25/2026 Dr. Smith paid $1,234 for 3 kg.",
     "On December twenty-fifth, twenty twenty-six doctor Smith paid one thousand two hundred thirty-four dollars for three kilograms."},
    {"mixed", "In 1984 the BBC had 25% more viewers.",
     "In nineteen eighty-four the B B C had twenty-five percent more viewers."},
    {"mixed", "At 10:30 Mr. Lee drove 5 km to St. Paul.",
     "At ten thirty mister Lee drove five kilometers to saint Paul."},
    {"mixed", "Henry VIII spent £1m in 1520.",
     "Henry the eighth spent one million pounds in fifteen twenty."},
    {"mixed", "The 2nd call to 555-123-4567 came at 5 p.m.",
     "The second call to five five five, one two three, four five six seven came at five p.m."},
};
// clang-format on

std::vector<uint8_t> readPackage(const std::filesystem::path &path) {
    // Binary mode keeps the bytes unchanged on platforms whose text mode translates line ends. A
    // file that can't be opened gives an empty vector here rather than an error, which is why
    // SetUp looks for the file before it calls this.
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator takes the raw characters of the buffer; istream_iterator would skip
    // bytes that look like white space and so corrupt the package. Each char is converted to
    // uint8_t modulo 256, so a signed -1 becomes 255.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GoogleTest builds a new fixture for each parameter, so each kind opens and closes an engine of
// its own, while the sentences of one kind run one after another on the same engine. The parameter
// is the kind as a C string, and the string literals it points to live for the whole run.
class EnNormalisation : public InstanceFixture, public ::testing::WithParamInterface<const char *> {
protected:
    // The steps depend on each other: the base fixture comes first, because nlex_Open takes the
    // instance handle, host and log that come from it; then the package is read into the stream;
    // the engine is opened last, on that stream.
    void SetUp() override {
        InstanceFixture::SetUp();
        const std::filesystem::path package = NLEX_EN_PACKAGE_PATH;
        // The package is optional in a build, so its absence skips the test instead of failing it.
        // GTEST_SKIP returns from SetUp at once and the test body doesn't run, but TearDown still
        // does, with hEngine as it was initialised.
        if (!std::filesystem::exists(package)) {
            GTEST_SKIP() << package << " is not built (no pronouncing dictionary)";
        }
        // The stream has to exist before the call below, which takes its interface and handle.
        // Keeping it in a member rather than a local lets it outlive SetUp, as the engine stays
        // open on it until TearDown.
        stream = std::make_unique<MemStream>(readPackage(package));
        // A fatal assertion, so that a failed open keeps the test body from running: without an
        // engine each sentence of the kind would only add a failure of its own.
        ASSERT_EQ(nlex_Open(hInst.pObj, hInst.tag, host.user(), log.user(), stream->iface(), stream->handle(), &hEngine),
                  kOk);
    }
    // Undoes SetUp in reverse: the engine was opened on the base fixture's instance, so it is
    // closed before the base fixture tears itself down. The stream is released later still, when
    // the fixture object is destroyed.
    void TearDown() override {
        // The object pointer is still null when SetUp skipped the test before nlex_Open, and then
        // there is nothing to close.
        if (hEngine.pObj != nullptr) {
            // EXPECT and not ASSERT: a fatal assertion would return from TearDown here and leave
            // out the base fixture's teardown below.
            EXPECT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        }
        InstanceFixture::TearDown();
    }

    // The request's normalised orthography, or the failure code.
    std::string orthography(const char *pText) {
        // The outputs start as null and zero so that the tests and frees further down read defined
        // values even if the request fails before it writes them.
        Transcription *pList = nullptr;
        uint32_t count = 0;
        char *pOrth = nullptr;
        uint32_t kind = 0;
        // The transcriptions are not examined in this test, but the call hands them back together
        // with the orthography, so both results have to be released below. The text goes in
        // without a length, as a C string.
        const ResultCode rc = nlex_Process(hEngine.pObj, hEngine.tag, pText, &pList, &count, &pOrth, &kind);
        std::string result;
        // A failure becomes text instead of an assertion, so the caller's comparison fails and
        // prints the code next to the expected sentence, and the loop goes on to the next row. No
        // expected orthography in the table begins with "<failed".
        if (rc != kOk) {
            // Room to spare: "<failed 0x" takes 10 characters, %08X prints 8 digits for a 32-bit
            // value and ">" adds one, 19 in all and 20 with the terminating zero.
            char code[32];
            std::snprintf(code, sizeof code, "<failed 0x%08X>", rc);
            result = code;
        } else if (pOrth != nullptr) {
            // Copies the characters into the string, which has to happen before nlex_FreeNormOrth
            // below releases the buffer. A request that succeeds with a null pointer leaves the
            // result empty, which matches no row of the table.
            result = pOrth;
        }
        // Both frees stand outside the branches above, so they run after a failed request too if
        // it set a pointer. The list goes back with the count that nlex_Process reported for it,
        // and both calls need the engine that made the buffers, so they can't wait until after
        // TearDown.
        if (pList != nullptr) nlex_FreeTranscriptions(hEngine.pObj, hEngine.tag, pList, count);
        if (pOrth != nullptr) nlex_FreeNormOrth(hEngine.pObj, hEngine.tag, pOrth);
        return result;
    }

    // Holds the package bytes for the engine. It is null until SetUp has found the package, and it
    // is destroyed with the fixture, after TearDown has closed the engine. Resetting it earlier
    // would take the stream away from an open engine.
    std::unique_ptr<MemStream> stream;
    // The empty braces matter: they make pObj null, which is how TearDown tells a skipped test
    // from one with an open engine.
    HandlePair hEngine{};
};

// Runs the rows of one kind in table order. The comparison is a non-fatal EXPECT, so a single run
// reports each sentence of the kind that differs and not just the first.
TEST_P(EnNormalisation, WritesTheSentenceOut) {
    // Counts the rows that matched, for the check after the loop.
    size_t n = 0;
    for (const Case &c : kCases) {
        // Making a std::string compares the characters. Comparing the two const char pointers with
        // != would compare addresses, and whether equal literals share one address is up to the
        // compiler.
        if (std::string(c.kind) != GetParam()) continue;
        ++n;
        // The input is added to the message because the test's name tells only the kind, which
        // covers many sentences.
        EXPECT_EQ(orthography(c.text), c.orthography) << c.text;
    }
    // Without this, a parameter that matches no row, for example a misspelled kind, would pass
    // with nothing compared. It guards one direction only: a row whose kind isn't among the
    // parameters goes unnoticed.
    EXPECT_GT(n, 0u) << GetParam();
}

// Each value makes one test, with a name such as
// Kinds/EnNormalisation.WritesTheSentenceOut/Cardinal, so one group can be picked with a test
// filter. Without the function given as the last argument, GoogleTest would number the tests 0, 1,
// 2 and so on, and the numbers would shift when a kind is inserted.
INSTANTIATE_TEST_SUITE_P(Kinds, EnNormalisation,
                         ::testing::Values("cardinal", "negative", "decimal", "ordinal", "year", "currency", "percent", "time", "date", "phone", "range", "roman", "address", "symbol", "abbreviation", "units", "acronym", "mixed"),
                         [](const ::testing::TestParamInfo<const char *> &kind) {
                             // A copy, since the parameter points to a string literal that must
                             // not be changed. GoogleTest accepts only letters, digits and
                             // underscores in these names and wants them unique, so a kind can
                             // hold no blank or hyphen and may be listed once.
                             std::string name = kind.param;
                             // Shifts a lower-case ASCII letter to upper case: 'c' is 99, and 99 -
                             // 97 + 65 = 67 is 'C'. The sum is an int, hence the cast. Any other
                             // first character would come out wrong: the digit '3' (51) would
                             // become 19, a control character.
                             name[0] = static_cast<char>(name[0] - 'a' + 'A');
                             return name;
                         });

}  // namespace
}  // namespace nlex::test
