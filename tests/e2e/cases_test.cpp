// SPDX-License-Identifier: MIT
// Runs every golden case under tests/e2e/cases, in each of the executor's
// ways.
#include <tuple>

#include "cases.h"
#include "zqtest.h"

namespace {

using CaseMode = std::tuple<std::string, uint32_t>;

class Case : public zqtest::ZqTest, public ::testing::WithParamInterface<CaseMode> {};

TEST_P(Case, RendersExactly) {
    // Named so that it lives until the test body ends and so spans the whole runCase call.
    zqtest::FastPathMode mode(std::get<1>(GetParam()));
    zqtest::runCase(std::get<0>(GetParam()));
}

std::string caseName(const ::testing::TestParamInfo<CaseMode> &info) {
    // The mode suffix keeps the names of one case's runs apart, since GoogleTest requires unique
    // names.
    return zqtest::caseName(std::get<0>(info.param)) + zqtest::fastPathModeName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Golden, Case,
                         ::testing::Combine(::testing::ValuesIn(zqtest::listCases(ZQ_CASES_DIR)),
                                            ::testing::ValuesIn(zqtest::fastPathModes())),
                         caseName);
// An empty case list generates no tests, which GoogleTest would otherwise report as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Case);

} // namespace
