/*
 * Covers the splitting of a command line into tokens, the replacing of text and the test for the
 * .iso ending. GetToken with a number from 1 up finds that token from the start of the text, while
 * 0 asks for the next one from TokenCursor.Position. That cursor is global and outlives a call, so
 * a test of the running scan depends on the calls made before it. The table tests run one case per
 * row and take the row's name as the test's name.
 */
#include "src/modStrings.h"

#include <gtest/gtest.h>

#include <vector>

using modStrings::GetToken;
using modStrings::ReplaceText;
using modStrings::TokenCursor;

namespace {

// The result becomes part of the test's name, so a row's name may hold only letters, digits and
// underscores and must not occur twice in its table.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

const std::wstring Blank = L" ";
const std::wstring Quote = L"\"";

struct TokenCase {
    const char* name;
    std::wstring text;
    std::vector<std::wstring> tokens;  // tokens 1..n; token n+1 and beyond must be empty
};

// Found by GoogleTest through the type's namespace; without it a failing case would be printed as
// raw bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class GetTokenByNumber : public ::testing::TestWithParam<TokenCase> {};

TEST_P(GetTokenByNumber, YieldsEachTokenThenEmpty) {
    const auto& c = GetParam();
    for (size_t i = 0; i < c.tokens.size(); ++i) {
        EXPECT_EQ(GetToken(c.text, static_cast<std::int16_t>(i + 1), Blank, Quote), c.tokens[i]) << "token " << i + 1;
    }
    // Three numbers past the last token: for a text of three words these are 4, 5 and 6.
    for (std::int16_t beyond = static_cast<std::int16_t>(c.tokens.size() + 1);
         beyond < static_cast<std::int16_t>(c.tokens.size() + 4); ++beyond) {
        EXPECT_EQ(GetToken(c.text, beyond, Blank, Quote), L"") << "token " << beyond;
    }
}

// A quoted part loses its quotes and keeps its blanks, but only the first one in a token: in "a
// b""c d" e the second part splits at its blank into a bc and d. A quote that is never closed is
// dropped and protects nothing. Each blank ends a token, so two in a row give an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetTokenByNumber,
    ::testing::Values(
        TokenCase{"ThreeWords", L"one two three", {L"one", L"two", L"three"}},
        TokenCase{"QuotedPathsAndLetter",
                  L"\"C:\\my images\\a.iso\" \"D:\\out dir\" E:",
                  {L"C:\\my images\\a.iso", L"D:\\out dir", L"E:"}},
        TokenCase{"QuotedFolderInsideToken", L"C:\\\"my images\"\\a.iso next", {L"C:\\my images\\a.iso", L"next"}},
        TokenCase{"UnclosedQuote", L"\"C:\\my images\\a.iso D:", {L"C:\\my", L"images\\a.iso", L"D:"}},
        TokenCase{"TwoBlanksGiveEmptyToken", L"a  b", {L"a", L"", L"b"}}, TokenCase{"LeadingBlank", L" a", {L"", L"a"}},
        TokenCase{"TrailingBlank", L"a ", {L"a", L""}},
        TokenCase{"OnlyFirstQuotedPartSkipped", L"\"a b\"\"c d\" e", {L"a bc", L"d", L"e"}},
        TokenCase{"BlanksOnly", L"   ", {L"", L"", L"", L""}},
        TokenCase{"QuotedHelpSwitch", L"\"/?\" more", {L"/?", L"more"}}),
    CaseName<TokenCase>);

TEST(GetToken, RunningScanEndsResetsAndStartsAgain) {
    // Empty text sets the cursor to 0, so the scan does not start where an earlier test left it.
    GetToken(L"", 0, L"", L"");
    const std::wstring text = L"first second";
    EXPECT_EQ(GetToken(text, 0, Blank, Quote), L"first");
    EXPECT_EQ(GetToken(text, 0, Blank, Quote), L"second");
    // An empty result here means the end of the text, and it also resets the cursor, which is why
    // the next call yields the first token again.
    EXPECT_EQ(GetToken(text, 0, Blank, Quote), L"");
    EXPECT_EQ(TokenCursor.Position, 0);
    EXPECT_EQ(GetToken(text, 0, Blank, Quote), L"first");
}

TEST(GetToken, ScanContinuesAfterCallByNumber) {
    const std::wstring text = L"a b c d";
    EXPECT_EQ(GetToken(text, 2, Blank, Quote), L"b");
    EXPECT_EQ(GetToken(text, 0, Blank, Quote), L"c");
}

TEST(GetToken, EmptyTextResetsForAnyIndex) {
    for (std::int16_t index : {std::int16_t{0}, std::int16_t{1}, std::int16_t{5}}) {
        // Moves the cursor off 0 first, or the check below would prove nothing.
        GetToken(L"x y", 1, Blank, Quote);
        EXPECT_EQ(GetToken(L"", index, Blank, Quote), L"");
        EXPECT_EQ(TokenCursor.Position, 0);
    }
}

// 32767 characters are still read, as one token here; one more and the text counts as empty, which
// also resets the cursor.
TEST(GetToken, TextOverLimitIsTreatedAsEmpty) {
    const std::wstring atLimit(32767, L'x');
    EXPECT_EQ(GetToken(atLimit, 1, Blank, Quote), atLimit);
    EXPECT_EQ(GetToken(atLimit, 2, Blank, Quote), L"");
    GetToken(L"x y", 1, Blank, Quote);
    EXPECT_EQ(GetToken(atLimit + L"x", 1, Blank, Quote), L"");
    EXPECT_EQ(TokenCursor.Position, 0);
}

TEST(GetToken, EmptyQuoteMeansNoQuoteHandling) { EXPECT_EQ(GetToken(L"\"a b\" c", 1, Blank, L""), L"\"a"); }

struct ReplaceCase {
    const char* name;
    std::wstring text, find, replacement;
    // 1 and 0 match the whole find text with regard to case, 2 without. The negative modes take
    // each character of the find text in turn, -1 with regard to case and -2 without.
    std::int32_t mode;
    std::wstring expected;
    bool replaced;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceTextCases : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTextCases, Replaces) {
    const auto& c = GetParam();
    // Starts as the opposite of what is expected, so the test fails if ReplaceText leaves the flag
    // unset.
    bool replaced = !c.replaced;
    EXPECT_EQ(ReplaceText(c.text, c.find, c.replacement, c.mode, replaced), c.expected);
    EXPECT_EQ(replaced, c.replaced);
}

// In the charwise modes each pass works on the result of the one before. Text a, find ab,
// replacement xb: the pass for a gives xb, then the pass for b replaces the b just put in and
// gives xxb. In the other modes inserted text is not searched again, so doubling a dash comes to
// an end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTextCases,
    ::testing::Values(ReplaceCase{"RemoveThreeQuotes", L"\"a\"b\"", L"\"", L"", 1, L"ab", true},
                      ReplaceCase{"NoMatchUnchanged", L"abc", L"x", L"y", 1, L"abc", false},
                      ReplaceCase{"DoublingIsNotRescanned", L"a-b-c", L"-", L"--", 1, L"a--b--c", true},
                      ReplaceCase{"ModeZeroIsModeOne", L"aAa", L"a", L"x", 0, L"xAx", true},
                      ReplaceCase{"ModeOneIsCaseSensitive", L"aAa", L"a", L"x", 1, L"xAx", true},
                      ReplaceCase{"ModeTwoIgnoresCase", L"aAa", L"a", L"x", 2, L"xxx", true},
                      ReplaceCase{"WholeTextMatch", L"one two one", L"one", L"1", 1, L"1 two 1", true},
                      ReplaceCase{"CharwiseSecondPassSeesFirst", L"ab", L"ab", L"b", -1, L"bb", true},
                      ReplaceCase{"CharwiseReplacesEachCharacter", L"a1b2", L"12", L"#", -1, L"a#b#", true},
                      ReplaceCase{"CharwiseInsertedCopiesReplacedAgain", L"a", L"ab", L"xb", -1, L"xxb", true},
                      ReplaceCase{"CharwiseIgnoresCase", L"aA", L"a", L"x", -2, L"xx", true},
                      ReplaceCase{"CharwiseEmptyFind", L"abc", L"", L"x", -1, L"abc", false},
                      ReplaceCase{"EmptyText", L"", L"a", L"b", 1, L"", false},
                      ReplaceCase{"EmptyReplacementResumesAtFollowing", L"aaa", L"a", L"", 1, L"", true}),
    CaseName<ReplaceCase>);

}  // namespace

namespace {

// The image argument must end with ".iso", the window's box need only hold it.
TEST(IsoExtension, EndsWithAndContainsInAnyCase) {
    struct Case {
        std::wstring text;
        bool endsWith, contains;
    };
    // The last row has a dotless i, which must not count as an i when case is ignored.
    const Case cases[] = {
        {L"disc.iso", true, true},     {L"DISC.ISO", true, true},
        {L"d.IsO", true, true},        {L".iso", true, true},
        {L"iso", false, false},        {L"", false, false},
        {L"disc.iso.gz", false, true}, {L"C:\\x.iso\\disc", false, true},
        {L"disc_iso", false, false},   {L"disc.is", false, false},
        {L"disc.isoo", false, true},   {L"disc.ıso", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(modStrings::EndsWithIso(c.text), c.endsWith);
        EXPECT_EQ(modStrings::ContainsIso(c.text), c.contains);
    }
}

}  // namespace
