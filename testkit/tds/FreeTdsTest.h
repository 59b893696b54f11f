#pragma once
// The preamble of every test through the real FreeTDS driver against the scripted endpoint,
// written once: such a test is skipped, saying so, where the driver is not installed.
#include <gtest/gtest.h>

#include "tds/TdsDataLink.h"

namespace dravolin::testing {

class FreeTdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  }
};

template <class Param>
class FreeTdsTestWithParam : public FreeTdsTest, public ::testing::WithParamInterface<Param> {};

}  // namespace dravolin::testing
