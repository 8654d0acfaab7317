/*
 * Gives each registry test a fresh temporary folder and points HX_REGISTRY_DIR at it while the
 * test runs, with helpers that move whole files and strings as raw bytes. googletest builds a new
 * fixture object per test, so no hive carries over.
 */
#pragma once
// Every registry test works on hives in its own folder (HX_REGISTRY_DIR).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hx/platform/registry.hpp"
#include "hx/platform/registry_hive.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace hx::platform::testing {

class PlatformRegistryTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Must stay below dir_: its initializer reads that path, and reverse destruction restores the
  // variable before the folder goes.
  ScopedEnv registryDir_{"HX_REGISTRY_DIR", dir_.path().string()};

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteFile(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
  }
};

inline std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> AllByteValues() {
  std::vector<std::uint8_t> bytes;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  return bytes;
}

}  // namespace hx::platform::testing
