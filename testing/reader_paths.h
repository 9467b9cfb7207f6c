// Tables run over both ways a reader reaches its file: whole and through a
// window (testing::Combine(BothReaderPaths(), testing::ValuesIn(rows)), named
// by PathAndRowName).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "testing/test_util.h"

inline auto BothReaderPaths() { return testing::Values(ReaderPath::kWhole, ReaderPath::kWindow); }

// "Whole" or "Window", then the row's name.
struct PathAndRowName {
  template <typename Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return std::string(ReaderPathName(std::get<0>(info.param))) + std::get<1>(info.param).name;
  }
};
