// What the tests of issuing share: a store over a fresh access root with access switched on, a clock
// the test sets, and a random source it can make fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "VocoraMCPKit/authorization/Credentials.h"
#include "VocoraMCPKit/authorization/VocoraMCPAuthorizationStore.h"
#include "tests/testing/TempDir.h"

namespace vocora::testing {

class StoreFixture : public ::testing::Test {
 protected:
  explicit StoreFixture(double start) : now(start) {}
  void SetUp() override { store.setEnabled(true); }

  std::string stateBytes() { return readFile(root / "access.json"); }

  TempDir tmp;
  std::filesystem::path root = tmp / "MCP" / "v1";
  double now;
  bool randomFails = false;
  VocoraMCPAuthorizationStore store{root, [this] { return now; }, [this](std::span<std::uint8_t> out) {
                                      return !randomFails && systemRandomBytes(out);
                                    }};
};

}  // namespace vocora::testing
