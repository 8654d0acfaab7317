#pragma once
// Looking at a test's hxboardd from outside, and speaking its transport byte for byte:
// its status figures, its process's threads, memory and processor time, and a raw
// client that can open sessions, with or without a shared region.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hx/devaccess/device_names.hpp"
#include "hx/devaccess/wire_protocol.hpp"
#include "hx/platform/unique_fd.hpp"
#include "test_daemon.hpp"

namespace hx::testref {

namespace wire = devaccess::wire;

// The daemon's two default boards as a configuration file gives them (a test's
// configuration starts from them).
inline constexpr const char* kDefaultBoardsToml =
    "[[board]]\ntype = 0x0600\nbus = 2\ndevice = 11\n[[board]]\ntype = 0x0610\nslot = 4\n";

// A client speaking the transport itself, byte for byte.
class RawClient {
 public:
  explicit RawClient(const std::filesystem::path& socket);
  ~RawClient() { Close(); }
  RawClient(RawClient&& other) noexcept;
  RawClient& operator=(RawClient&& other) noexcept;
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Close();

  bool Open();
  // The session the last successful Open made, and its token.
  std::uint32_t session() const { return session_; }
  std::uint64_t token() const { return token_; }
  // Attaches this connection to a session (another connection's): the daemon's error
  // word, 0 when attached; empty when it did not answer.
  std::optional<std::uint32_t> Attach(std::uint32_t session, std::uint64_t token);
  // An open that asks for a shared region: the answer's cut of the region and the
  // descriptors that came with it (the region, the watch page); empty when the open
  // failed.
  struct SharedOpen {
    std::uint32_t slots = 0;
    std::uint32_t slotBytes = 0;
    std::uint32_t notify = 0;  // slot notify descriptors, after the region and the watch page
    std::vector<platform::UniqueFd> descriptors;
  };
  std::optional<SharedOpen> OpenShared();
  bool Send(const wire::ControlRequest& request);
  std::optional<wire::ControlReply> Receive();
  std::optional<wire::ControlReply> Call(const wire::ControlRequest& request);
  bool SendRaw(const wire::Bytes& bytes);
  // True when the daemon closed the connection.
  bool ClosedByPeer();

 private:
  int fd_ = -1;
  std::uint32_t session_ = 0;
  std::uint64_t token_ = 0;
};

wire::ControlRequest Request(std::uint32_t code, std::uint32_t outputSize);

// A frame header announcing `size` bytes, and the first few of them.
wire::Bytes PartialFrame(std::uint32_t size, std::size_t sent);

std::filesystem::path Socket(const testing::TestDaemon& daemon, devaccess::DriverFamily family, int instance);

// A value of /proc/PID/status ("Threads", "VmRSS" in kB).
long ProcValue(int pid, const std::string& key);
// User and system CPU time of a process, in clock ticks.
long CpuTicks(int pid);
// The daemon's `hxboardctl status` figures.
std::map<std::string, long> Status(const testing::TestDaemon& daemon);
// Polls until `done` holds or the time is up.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace hx::testref
