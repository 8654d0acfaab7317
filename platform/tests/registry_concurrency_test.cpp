// Concurrent writers in several processes and threads lose no update, and readers
// never see a half-written hive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "registry_test_fixture.hpp"

namespace hx::platform::testing {
namespace {

constexpr const char* kKey = "Software\\Tarvell\\Helixor\\Shared";

std::string ValueName(int writer, int index) { return "W" + std::to_string(writer) + "_" + std::to_string(index); }
std::uint32_t ValueData(int writer, int index) { return static_cast<std::uint32_t>(writer * 1000 + index); }

// Sets `count` distinct values (and a key of its own); returns the number of failures.
int WriteValues(int writer, int count) {
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    if (!RegSetValue(Hive::LocalMachine, kKey, ValueName(writer, i), RegValue::Dword(ValueData(writer, i)))) ++failures;
  }
  const std::string ownKey = std::string(kKey) + "\\Writer" + std::to_string(writer);
  if (!RegSetValue(Hive::LocalMachine, ownKey, "done", RegValue::Dword(1))) ++failures;
  return failures;
}

void ExpectAllPresent(int writers, int count) {
  ASSERT_EQ(RegCheckHive(Hive::LocalMachine), std::nullopt);
  std::optional<std::vector<RegEntry>> values = RegListValues(Hive::LocalMachine, kKey);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->size(), static_cast<std::size_t>(writers * count));
  for (int w = 0; w < writers; ++w) {
    for (int i = 0; i < count; ++i) {
      std::optional<RegValue> value = RegGetValue(Hive::LocalMachine, kKey, ValueName(w, i));
      ASSERT_TRUE(value) << ValueName(w, i);
      EXPECT_EQ(value->AsDword(), ValueData(w, i));
    }
  }
  EXPECT_EQ(RegListSubkeys(Hive::LocalMachine, kKey).size(), static_cast<std::size_t>(writers));
}

// Reads the hive over and over until `stop` reaches its end of file. Exit status 0
// when every read parsed and the number of values never went down.
int ReadUntilStopped(int stop) {
  std::size_t seen = 0;
  int reads = 0;
  while (true) {
    char byte;
    const ssize_t got = ::read(stop, &byte, 1);
    if (got == 0) break;
    if (RegCheckHive(Hive::LocalMachine)) return 1;
    std::optional<std::vector<RegEntry>> values = RegListValues(Hive::LocalMachine, kKey);
    const std::size_t now = values ? values->size() : 0;
    if (now < seen) return 2;
    seen = now;
    ++reads;
  }
  return reads > 0 ? 0 : 3;
}

TEST_F(PlatformRegistryTest, WritersInSeveralProcessesLoseNoUpdate) {
  constexpr int kProcesses = 8;
  constexpr int kValuesEach = 50;
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::fcntl(stop[0], F_SETFL, O_NONBLOCK), 0);
  const pid_t reader = StartChild([&] {
    ::close(stop[1]);
    // Non-blocking: read() fails with EAGAIN while writers run, returns 0 once closed.
    return ReadUntilStopped(stop[0]);
  });
  ::close(stop[0]);

  std::vector<pid_t> writers;
  for (int w = 0; w < kProcesses; ++w) {
    writers.push_back(StartChild([&, w] { return WriteValues(w, kValuesEach); }));
  }
  for (pid_t pid : writers) EXPECT_EQ(WaitForChild(pid), 0) << "a writer process failed";
  ::close(stop[1]);
  EXPECT_EQ(WaitForChild(reader), 0) << "a reader saw a damaged hive or lost values";

  ExpectAllPresent(kProcesses, kValuesEach);
  // Nothing is left behind but the hive and its lock file.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) files.insert(entry.path().filename());
  EXPECT_EQ(files, (std::set<std::string>{"HKLM", ".HKLM.lock"}));
}

TEST_F(PlatformRegistryTest, WritersInSeveralThreadsLoseNoUpdate) {
  constexpr int kThreads = 8;
  constexpr int kValuesEach = 25;
  std::vector<int> failures(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { failures[t] = WriteValues(t, kValuesEach); });
  }
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  ExpectAllPresent(kThreads, kValuesEach);
}

}  // namespace
}  // namespace hx::platform::testing
