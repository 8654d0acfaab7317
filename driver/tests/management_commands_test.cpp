// The management socket's requests as the daemon reads them and the answers it gives,
// without a socket: the frame's decoding, the command's answer, the answer's bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "board_set.hpp"
#include "config.hpp"
#include "event_hub.hpp"
#include "management.hpp"
#include "management_commands.hpp"

using namespace hx::driver;
namespace wire = hx::devaccess::wire;
using Kind = ManagementCommand::Kind;

namespace {

wire::Bytes Frame(std::uint32_t type, std::uint32_t argc, const std::vector<std::string>& args) {
  wire::Writer w;
  w.U32(type);
  w.U32(argc);
  for (const auto& a : args) w.Blob({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()});
  return std::move(w.bytes());
}

wire::Bytes Command(const std::vector<std::string>& args) {
  return Frame(wire::kMsgManage, static_cast<std::uint32_t>(args.size()), args);
}

wire::Bytes Appended(wire::Bytes frame, std::vector<std::uint8_t> tail) {
  frame.insert(frame.end(), tail.begin(), tail.end());
  return frame;
}

std::vector<std::string> Many(std::size_t n) { return std::vector<std::string>(n, "x"); }

}  // namespace

TEST(ManagementCommands, ParsesWellFormedFramesOnly) {
  const std::string longest(kMaxManagementArgBytes, 'a');
  const std::string binary("a\0b", 3);
  struct Case {
    const char* what;
    wire::Bytes frame;
    std::optional<Kind> kind;  // empty: not a command, the connection closes
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"status", Command({"status"}), Kind::Status, {"status"}},
      {"a subscription", Command({"wmi", "events"}), Kind::Subscribe, {"wmi", "events"}},
      {"wmi events with more", Command({"wmi", "events", "x"}), Kind::Run, {"wmi", "events", "x"}},
      {"status with more", Command({"status", "x"}), Kind::Run, {"status", "x"}},
      {"a plain command", Command({"stats", "main:1"}), Kind::Run, {"stats", "main:1"}},
      {"no arguments", Command({}), Kind::Run, {}},
      {"empty and binary arguments", Command({"", binary}), Kind::Run, {"", binary}},
      {"the most arguments", Command(Many(kMaxManagementArgs)), Kind::Run, Many(kMaxManagementArgs)},
      {"the longest argument", Command({longest}), Kind::Run, {longest}},
      {"one argument too many", Command(Many(kMaxManagementArgs + 1)), std::nullopt, {}},
      {"an argument too long", Command({longest + "a"}), std::nullopt, {}},
      {"another message type", Frame(wire::kMsgOpen, 1, {"status"}), std::nullopt, {}},
      {"an empty frame", {}, std::nullopt, {}},
      {"no argument count", wire::Bytes{wire::kMsgManage, 0, 0, 0}, std::nullopt, {}},
      {"fewer arguments than counted", Frame(wire::kMsgManage, 2, {"status"}), std::nullopt, {}},
      {"a cut argument", Appended(Frame(wire::kMsgManage, 1, {}), {5, 0, 0, 0, 's', 't'}), std::nullopt, {}},
      {"bytes after the arguments", Appended(Command({"status"}), {0}), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto command = ParseManagementCommand(c.frame);
    ASSERT_EQ(command.has_value(), c.kind.has_value());
    if (!command) continue;
    EXPECT_EQ(command->kind, *c.kind);
    EXPECT_EQ(command->args, c.args);
  }
}

TEST(ManagementCommands, AnswerBytes) {
  EXPECT_EQ(ManagementAnswer(0, ""), (wire::Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ManagementAnswer(2, "no"), (wire::Bytes{2, 0, 0, 0, 2, 0, 0, 0, 'n', 'o'}));
}

// What a command sent on the socket is answered, from the frame to Management::Run,
// for the answers a client shows its user as they are.
TEST(ManagementCommands, AnswersOfTheCommands) {
  EventHub events;
  BoardSet boards(DefaultConfig(), events);
  Management management(boards);
  struct Case {
    std::vector<std::string> args;
    bool privileged;
    int status;
    std::string text;
  };
  const std::string denied = "permission denied: changing the driver's state needs its own user or root";
  const Case cases[] = {
      {{}, true, 1, "no command"},
      {{"frobnicate"}, true, 1, "unknown command: frobnicate"},
      {{"wmi"}, true, 1, "unknown command: wmi"},
      {{"wmi", "events", "x"}, true, 1, "unknown command: wmi"},
      {{"event", "1", "5"}, false, 2, denied},
      {{"inject", "1", "refuse"}, false, 2, denied},
      {{"wmi", "set", "x"}, false, 2, denied},
      {{"stats", "9"}, false, 1, "no such board: 9"},
      {{"stats", "third:1"}, false, 1, "no such board: third:1"},
      {{"event", "main:9", "5"}, true, 1, "no such board: main:9"},
      {{"event", "1", "five"}, true, 1, "event code must be a number: five"},
      {{"event", "1", "0x5"}, true, 0, ""},
      {{"wmi", "set", "x"}, true, 1, "malformed HelixorDeviceInformation instance"},
      {{"inject", "1", "refuse", "many"}, true, 1, "count must be a number: many"},
      {{"inject", "1", "refuse", "1", "IOCTL_HX_NONE"}, true, 1, "no such control code: IOCTL_HX_NONE"},
      {{"inject", "1", "refuse", "1", "0x222004"}, true, 1, "no such control code: 0x222004"},
      {{"inject", "1", "refuse", "1", "IOCTL_HX_GET_PCI_CONFIG"}, true, 0, ""},
      {{"inject", "1", "refuse", "1", "0x222053"}, true, 0, ""},
      {{"inject", "1", "clear", "1"}, true, 1, "clear takes no count"},
      {{"inject", "1", "wait-fail", "1", "0x222003"}, true, 1, "wait-fail takes no control code"},
      {{"inject", "1", "melt"}, true, 1, "unknown fault 'melt' (fail-result, corrupt, refuse, wait-fail or clear)"},
      {{"inject", "1", "clear"}, true, 0, ""},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what + (c.privileged ? "(privileged)" : "(unprivileged)"));
    const auto command = ParseManagementCommand(Command(c.args));
    ASSERT_TRUE(command);
    ASSERT_EQ(command->kind, Kind::Run);
    const auto reply = management.Run(command->args, c.privileged);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.text, c.text);
  }
}
