// Runs every golden case under tests/e2e/cases.
#include "cases.h"
#include "zqtest.h"

namespace {

class Case : public zqtest::ZqTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(Case, RendersExactly) { zqtest::runCase(GetParam()); }

// GoogleTest passes a parameter record to name generators, so this hands on just the path.
std::string caseName(const ::testing::TestParamInfo<std::string> &info) { return zqtest::caseName(info.param); }

INSTANTIATE_TEST_SUITE_P(Golden, Case, ::testing::ValuesIn(zqtest::listCases(ZQ_CASES_DIR)), caseName);
// Without this, GoogleTest reports a failure when the directory yields no cases.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Case);

} // namespace
