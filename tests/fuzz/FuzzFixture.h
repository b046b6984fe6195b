// A small data home for the fuzz targets: a temporary directory holding a transcript history of a
// few records and an access state with one active credential. Built once per fuzzing process and
// removed when it ends. Independent of the unit-test helpers, which need GoogleTest.
#pragma once

#include <filesystem>
#include <string>

#include "VocoraMCPKit/storage/VocoraMCPPaths.h"

namespace vocora::fuzz {

struct FuzzHome {
  std::filesystem::path directory;
  VocoraMCPPaths paths;
  std::string clientId;
  std::string token;
};

// The process's fixture, created on first use. Aborts when it cannot be built.
const FuzzHome& fuzzHome();

}  // namespace vocora::fuzz
