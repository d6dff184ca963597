// The name of a row of a GoogleTest table (TEST_P) in ctest and in a failure's text: the row's
// own name field. For the GoogleTest tests alone; the rest of tests/support needs no GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// INSTANTIATE_TEST_SUITE_P(Suite, Test, ::testing::Values(...), testsupport::CaseName());
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        return std::string(info.param.name);
    }
};

} // namespace testsupport
