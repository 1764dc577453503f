// Common fixture of the headless window system tests: a fresh window system for every test.
#pragma once

#include <gtest/gtest.h>

#include "platform/headless/test_hooks.h"
#include "platform/win32.h"

class Headless : public ::testing::Test {
 protected:
  void SetUp() override { HeadlessReset(); }
  void TearDown() override { HeadlessReset(); }
};
