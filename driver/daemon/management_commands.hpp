#pragma once
// The management socket's one request and its answer (wire_protocol.hpp):
//   client -> {u32 kMsgManage, u32 argc, argc x bytes}   daemon -> {u32 status, bytes text}
// The frame's decoding and the answer's encoding know nothing of the server, which
// only decides who answers each command (management_commands.cpp).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hx/devaccess/wire_protocol.hpp"

namespace hx::driver {

// A command has at most this many arguments, each at most this long; a frame past
// either is not a command.
inline constexpr std::uint32_t kMaxManagementArgs = 64;
inline constexpr std::uint32_t kMaxManagementArgBytes = 64 * 1024;

struct ManagementCommand {
  enum class Kind {
    Subscribe,  // "wmi events": the connection stays, every event follows as a line
    Status,     // "status": the server's own counters
    Run,        // everything else: Management::Run answers it
  };
  Kind kind = Kind::Run;
  std::vector<std::string> args;
};

// Null when the frame is not a well-formed management request.
std::optional<ManagementCommand> ParseManagementCommand(std::span<const std::uint8_t> frame);

devaccess::wire::Bytes ManagementAnswer(int status, const std::string& text);

}  // namespace hx::driver
