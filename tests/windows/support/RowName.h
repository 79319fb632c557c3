#pragma once
// Names each row of a parameterised test after its case's `name`, an
// identifier, so that a failing row names itself in ctest's list and in
// GoogleTest's output.
#include <gtest/gtest.h>

#include <string>

struct RowName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
        return row.param.name;
    }
};
