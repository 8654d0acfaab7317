// The emulated driver's configuration file.
#include <gtest/gtest.h>

#include "config.hpp"

using namespace hx::driver;
using hx::devaccess::DriverFamily;

// Three texts are parsed: one with two boards, one with every limit set, and one that names only a
// family. The built-in defaults are checked beside them.
TEST(DaemonConfig, TheDocumentedShapeAndDefaults) {
  std::string error;
  auto config = ParseConfig(R"(
driver_version = "2.1.0"     # what the driver file's version reads

[[board]]
type = 0x0600
family = "main"
bus = 2
device = 11

[[board]]
type = 0x0610
family = "main"
slot = 4
pci = { vendor_id = 0x1234, interrupt_line = 9 }
)",
                            "boards.toml", &error);
  ASSERT_TRUE(config) << error;
  ASSERT_EQ(config->boards.size(), 2u);
  EXPECT_EQ(config->boards[0].type, 0x0600u);
  EXPECT_EQ(config->boards[0].bus, 2);
  EXPECT_EQ(config->boards[0].device, 11);
  // A board placed by slot has no bus: bus is -1 and the slot number is stored as the device, so
  // slot = 4 gives device 4.
  EXPECT_EQ(config->boards[1].bus, -1);
  EXPECT_EQ(config->boards[1].device, 4);
  // The inline pci table overrides single values of the board's PCI data; only the two given keys
  // are checked here.
  EXPECT_EQ(config->boards[1].pci.vendorId, 0x1234u);
  EXPECT_EQ(config->boards[1].pci.interruptLine, 9u);
  // The text has no families key, so the list comes from the boards; two boards of the main family
  // still give one entry.
  EXPECT_EQ(config->families, std::vector<DriverFamily>{DriverFamily::Main});

  auto defaults = DefaultConfig();
  ASSERT_EQ(defaults.boards.size(), 2u);
  EXPECT_EQ(defaults.boards[0].bus, 2);
  EXPECT_EQ(defaults.boards[1].device, 4);
  EXPECT_EQ(defaults.boards[1].bus, -1);

  // No board is described here, yet the text is accepted because it names a family. The frame
  // limit of 1048576 stays below the connection memory of 4194304, as the parser demands.
  auto limited = ParseConfig(R"(
families = ["main"]
[limits]
max_connections = 64
max_connections_per_user = 16
hello_timeout_seconds = 0.25
max_frame_bytes = 1048576
max_connection_memory = 4194304
frame_timeout_seconds = 2.5
workers = 3
crt_halves_in_parallel = false
)",
                             "limits.toml", &error);
  ASSERT_TRUE(limited) << error;
  EXPECT_EQ(limited->limits.maxConnections, 64u);
  EXPECT_EQ(limited->limits.maxConnectionsPerUser, 16u);
  // Seconds may be fractions and are kept in milliseconds: 0.25 becomes 250, and 2.5 below becomes
  // 2500.
  EXPECT_EQ(limited->limits.helloTimeout, std::chrono::milliseconds(250));
  EXPECT_EQ(limited->limits.maxFrameBytes, 1048576u);
  EXPECT_EQ(limited->limits.maxConnectionMemory, 4194304u);
  EXPECT_EQ(limited->limits.frameTimeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(limited->limits.workers, 3u);
  EXPECT_FALSE(limited->limits.crtHalvesInParallel);
  // A default-built ServerLimits shows what holds when the file says nothing, so the false read
  // above must have come from the text.
  const ServerLimits standard;
  EXPECT_TRUE(standard.crtHalvesInParallel);
  EXPECT_EQ(defaults.limits.frameTimeout, standard.frameTimeout);
  EXPECT_EQ(standard.frameTimeout, std::chrono::seconds(10));
  // Strictly less than half means that even two users at their limit leave a connection free.
  EXPECT_LT(standard.maxConnectionsPerUser, standard.maxConnections / 2) << "one user cannot take them all";

  auto boardless = ParseConfig("families = [\"main\"]\n", "boardless.toml", &error);
  ASSERT_TRUE(boardless) << error;
  EXPECT_TRUE(boardless->boards.empty());
  EXPECT_EQ(boardless->families, std::vector<DriverFamily>{DriverFamily::Main}) << "instance 0 alone";
}

TEST(DaemonConfig, ErrorsNameTheProblem) {
  // Each row pairs a faulty text with a part of the message it must produce. Boards are counted
  // from 1 in messages, so a bad type in the second table is reported as board 2 even though the
  // first table is valid.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[[board]]\nbus = 1\ndevice = 2\n", "board 1: 'type' (the chip type id) is missing"},
      {"[[board]]\ntype = 0x0350\nslot = 1\nbus = 2\ndevice = 3\n", "give either 'bus' and 'device' or 'slot'"},
      {"[[board]]\ntype = 0x0350\nslot = 1\nfamily = \"third\"\n", "'family' must be \"main\" or \"second\""},
      {"[[board]]\ntype = 0x0350\nslot = -3\n", "'slot' must be an integer from 0 to 65535"},
      // A file that serves nothing says what it lacks.
      {"", "x.toml describes no board: add a [[board]] table"},
      {"[limits]\nworkers = 2\n", "x.toml describes no board: add a [[board]] table"},
      {"driver_version = \"2.2.0\"\n", "describes no board"},
      // Only the boards' chip type ids, unless an unknown one is asked for.
      {"[[board]]\ntype = 0x0999\nslot = 1\n", "board 1: 'type' 0x0999 is no Helixor chip type id"},
      {"[[board]]\ntype = 0x0600\nslot = 1\n[[board]]\ntype = 1\nslot = 2\n", "board 2: 'type' 0x0001 is no"},
      {"[[board]]\ntype = 0x0999\nslot = 1\nunknown_type = \"yes\"\n", "'unknown_type' must be true or false"},
      {"colour = \"blue\"\n", "unknown key 'colour'"},
      {"[[board]\n", "x.toml:1:"},
      {"[limits]\nmax_connections = 0\n", "limits: 'max_connections' must be an integer from 1"},
      {"[limits]\nmax_frame_bytes = 99999999\n", "'max_frame_bytes' must be an integer from 4096 to 8388608"},
      {"[limits]\nmax_frame_bytes = 1048576\nmax_connection_memory = 65536\n",
       "'max_connection_memory' must be at least 'max_frame_bytes'"},
      {"[limits]\nframe_timeout_seconds = 0\n", "'frame_timeout_seconds' must be a number from 0.01"},
      {"[limits]\nhello_timeout_seconds = \"5\"\n", "'hello_timeout_seconds' must be a number from 0.01"},
      {"[limits]\nmax_connections_per_user = 0\n", "'max_connections_per_user' must be an integer from 1"},
      {"[limits]\nthreads = 4\n", "limits: unknown key 'threads'"},
      {"[limits]\ncrt_halves_in_parallel = 1\n", "limits: 'crt_halves_in_parallel' must be true or false"},
      {"limits = 3\n", "limits must be a table"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case keeps an earlier message from satisfying a later check.
    std::string error;
    EXPECT_FALSE(ParseConfig(c.text, "x.toml", &error));
    // The message is searched for the fragment, not compared whole, so rows can leave out the file
    // name or the end of the sentence.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(DaemonConfig, EveryChipTypeIdOfTheBoardsIsAcceptedAndAnUnknownOneOnRequest) {
  // Zero is among the valid ids, so a type of 0 must not be taken for a missing key.
  for (const char* type : {"0", "0x0290", "0x0320", "0x0350", "0x0600", "0x0610"}) {
    std::string error;
    // The slot is given in every text, so that the type is the only thing that varies between the
    // runs.
    auto config = ParseConfig(std::string("[[board]]\ntype = ") + type + "\nslot = 1\n", "x.toml", &error);
    EXPECT_TRUE(config) << type << ": " << error;
  }
  std::string error;
  // The same id without unknown_type is refused in the error table above; with it, the id is kept
  // unchanged.
  auto unknown = ParseConfig("[[board]]\ntype = 0x0999\nslot = 1\nunknown_type = true\n", "x.toml", &error);
  ASSERT_TRUE(unknown) << error;
  EXPECT_EQ(unknown->boards[0].type, 0x0999u);
}
