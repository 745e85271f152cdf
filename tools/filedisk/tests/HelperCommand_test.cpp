#include "common/HelperCommand.h"

#include <gtest/gtest.h>

namespace {

struct QuoteCase {
    const char* name;
    std::wstring arg;
    std::wstring quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class QuoteArgument : public ::testing::TestWithParam<QuoteCase> {};

// The expected texts follow the Windows rules for splitting a command line:
// 2n backslashes before a quote give n and end or start quoting, 2n+1 give n
// and a literal quote; backslashes elsewhere are literal.
TEST_P(QuoteArgument, SurvivesTheWindowsSplitting) {
    EXPECT_EQ(filedisk::QuoteArgument(GetParam().arg), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    HelperCommand, QuoteArgument,
    ::testing::Values(QuoteCase{"plain", L"/usr/lib/kavrolt/kavrolt-isofs", L"/usr/lib/kavrolt/kavrolt-isofs"},
                      QuoteCase{"empty", L"", L"\"\""},
                      QuoteCase{"blank", L"/tmp/my images/a.iso", L"\"/tmp/my images/a.iso\""},
                      QuoteCase{"tab", L"a\tb", L"\"a\tb\""}, QuoteCase{"quote", L"say \"hi\"", L"\"say \\\"hi\\\"\""},
                      QuoteCase{"backslashes_not_before_quote", L"a\\b c", L"\"a\\b c\""},
                      QuoteCase{"backslash_before_quote", L"a\\\"b", L"\"a\\\\\\\"b\""},
                      QuoteCase{"trailing_backslash", L"dir\\ x\\", L"\"dir\\ x\\\\\""},
                      QuoteCase{"trailing_backslash_without_blank", L"dir\\", L"dir\\"}),
    [](const ::testing::TestParamInfo<QuoteCase>& param) { return std::string(param.param.name); });

TEST(HelperCommand, JoinsWithOneBlankAndQuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(filedisk::JoinArguments({L"/usr/bin/fusermount", L"-u", L"/tmp/a b/filedisk-E"}),
              L"/usr/bin/fusermount -u \"/tmp/a b/filedisk-E\"");
}

}  // namespace
