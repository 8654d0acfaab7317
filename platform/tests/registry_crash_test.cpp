// A writer killed at any moment leaves the hive whole, with the old or the new data.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "registry_test_fixture.hpp"

namespace hx::platform::testing {
namespace {

constexpr const char* kKey = "Crash";
constexpr std::size_t kBigSize = 1u << 20;

RegValue Filled(std::uint8_t byte) { return RegValue::Binary(std::vector<std::uint8_t>(kBigSize, byte)); }

// True when the big value is whole: the right size and a single repeated byte.
bool BigValueIsWhole(const RegValue& value) {
  if (value.type != RegType::Binary || value.data.size() != kBigSize) return false;
  for (std::uint8_t byte : value.data) {
    if (byte != value.data[0]) return false;
  }
  return true;
}

// A writer's temporary file of the machine hive, left while it writes.
bool HiveTemporaryFileIn(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".HKLM.tmp.")) return true;
  }
  return false;
}

TEST_F(PlatformRegistryTest, AWriterKilledMidWriteLeavesTheOldOrTheNewHive) {
  const auto TemporaryFileThere = [this] { return HiveTemporaryFileIn(dir_.path()); };
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, kKey, "Big", Filled(0)));
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, kKey, "Marker", RegValue::String("kept")));

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delayMicroseconds(0, 60000);
  int killedMidWrite = 0;
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t writer = StartChild([round] {
      for (int k = 1;; ++k) {
        RegSetValue(Hive::LocalMachine, kKey, "Big", Filled(static_cast<std::uint8_t>(round * 16 + k)));
      }
      return 0;
    });
    // Every other round the kill waits until a write is under way (its temporary file
    // is there), so that some rounds surely end a writer mid-write.
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
    for (int wait = 0; round % 2 == 1 && !TemporaryFileThere() && wait < 2000; ++wait) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    ASSERT_EQ(WaitForChild(writer), 128 + SIGKILL);
    if (TemporaryFileThere()) ++killedMidWrite;
    ASSERT_EQ(RegCheckHive(Hive::LocalMachine), std::nullopt);
    std::optional<std::vector<RegEntry>> values = RegListValues(Hive::LocalMachine, kKey);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 2u);
    EXPECT_EQ((*values)[0].name, "Big");
    EXPECT_TRUE(BigValueIsWhole((*values)[0].value));
    EXPECT_EQ((*values)[1].name, "Marker");
    EXPECT_EQ((*values)[1].value.AsString(), "kept");
  }
  // The dead writers' lock is gone with them: the next write goes through and tidies up.
  std::string error;
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, kKey, "Big", Filled(0xee), &error)) << error;
  EXPECT_EQ(RegGetValue(Hive::LocalMachine, kKey, "Big")->data[0], 0xee);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".HKLM.tmp.")) << entry.path();
  }
  RecordProperty("RoundsKilledMidWrite", killedMidWrite);
  EXPECT_GT(killedMidWrite, 0) << "no round ended a writer in the middle of a write";
}

}  // namespace
}  // namespace hx::platform::testing
