/*
 * RawClient builds frames by hand and checks every answer field, so tests can send what a normal
 * client would not. A connection starts with Open, OpenShared or Attach, and requests follow
 * through Send and Receive or both at once through Call. The free functions observe the daemon
 * through /proc and its management command, and Eventually waits for such figures to settle.
 */
#include "daemon_probe.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "hx/devaccess/management_client.hpp"

namespace hx::testref {

RawClient::RawClient(const std::filesystem::path& socket) : fd_(wire::ConnectUnixSocket(socket.string())) {}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
RawClient::RawClient(RawClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), session_(other.session_), token_(other.token_) {}

// Swapping hands the old connection to the other object, which closes it when it is destroyed.
RawClient& RawClient::operator=(RawClient&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(session_, other.session_);
  std::swap(token_, other.token_);
  return *this;
}

void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 stored, a second Close or the destructor does nothing, even if the number has been
  // reused for another file.
  fd_ = -1;
}

bool RawClient::Open() {
  wire::Writer hello;
  hello.U32(wire::kMsgOpen);
  hello.U32(wire::kProtocolVersion);
  wire::Bytes answer;
  if (!wire::SendFrame(fd_, hello.bytes()) || !wire::ReceiveFrame(fd_, answer)) return false;
  wire::Reader r(answer);
  auto error = r.U32();
  auto session = r.U32();
  auto token = r.U64();
  // Trailing bytes count as failure too. The session and token are stored only after all checks,
  // so a failed Open keeps the earlier ones.
  if (!error || *error != 0 || !session || !token || !r.done()) return false;
  session_ = *session;
  token_ = *token;
  return true;
}

std::optional<std::uint32_t> RawClient::Attach(std::uint32_t session, std::uint64_t token) {
  wire::Writer attach;
  attach.U32(wire::kMsgAttach);
  attach.U32(session);
  attach.U64(token);
  wire::Bytes answer;
  if (!wire::SendFrame(fd_, attach.bytes()) || !wire::ReceiveFrame(fd_, answer)) return std::nullopt;
  wire::Reader r(answer);
  auto error = r.U32();
  if (!error || !r.done()) return std::nullopt;
  return *error;
}

std::optional<RawClient::SharedOpen> RawClient::OpenShared() {
  wire::Writer hello;
  hello.U32(wire::kMsgOpen);
  hello.U32(wire::kProtocolVersion);
  hello.U32(wire::kOpenSharedRegion);
  wire::Bytes answer;
  SharedOpen open;
  if (!wire::SendFrame(fd_, hello.bytes()) ||
      wire::ReceiveFrame(fd_, answer, wire::kNoDeadline, open.descriptors) != wire::Io::Ok)
    return std::nullopt;
  wire::Reader r(answer);
  auto error = r.U32();
  // The session and token are read only to reach the fields behind them; session() and token() do
  // not change.
  r.U32();
  r.U64();
  auto slots = r.U32();
  auto slotBytes = r.U32();
  auto notify = r.U32();
  if (!error || *error != 0 || !slots || !slotBytes || !notify || !r.done()) return std::nullopt;
  open.slots = *slots;
  open.slotBytes = *slotBytes;
  open.notify = *notify;
  return open;
}

bool RawClient::Send(const wire::ControlRequest& request) {
  return wire::SendFrame(fd_, wire::EncodeControlRequest(request));
}

std::optional<wire::ControlReply> RawClient::Receive() {
  wire::Bytes answer;
  if (!wire::ReceiveFrame(fd_, answer)) return std::nullopt;
  return wire::DecodeControlReply(answer);
}

std::optional<wire::ControlReply> RawClient::Call(const wire::ControlRequest& request) {
  if (!Send(request)) return std::nullopt;
  return Receive();
}

bool RawClient::SendRaw(const wire::Bytes& bytes) {
  // No frame header is added. MSG_NOSIGNAL turns a closed connection into a false return instead
  // of a SIGPIPE that would end the test process.
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool RawClient::ClosedByPeer() {
  char byte;
  // Zero means an orderly end of stream. An open but silent connection gives -1, hence false; a
  // waiting byte also gives false and is consumed.
  return ::recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
}

wire::ControlRequest Request(std::uint32_t code, std::uint32_t outputSize) {
  wire::ControlRequest request;
  request.code = code;
  request.outputSize = outputSize;
  return request;
}

wire::Bytes PartialFrame(std::uint32_t size, std::size_t sent) {
  wire::Writer w;
  w.U32(size);
  // The header may announce more than follows: size 100 with sent 3 leaves the receiver 97 bytes
  // short.
  w.Raw(wire::Bytes(sent, 0x5a));
  return std::move(w.bytes());
}

std::filesystem::path Socket(const testing::TestDaemon& daemon, devaccess::DriverFamily family, int instance) {
  return daemon.deviceDir() / std::string(devaccess::DeviceBaseName(devaccess::DeviceName(family, instance)));
}

long ProcValue(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon makes the key match whole, and stol skips the padding and stops before a unit such
    // as kB. A missing key or process gives -1.
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

long CpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself contain spaces or parentheses, so the
  // split starts after the last one, at field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields are numbered as in proc(5), where 14 is user time and 15 system time.
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

std::map<std::string, long> Status(const testing::TestDaemon& daemon) {
  auto result = devaccess::management::RunCommand({"status"}, daemon.deviceDir());
  std::map<std::string, long> values;
  std::istringstream lines(result.text);
  std::string name;
  long value;
  while (lines >> name >> value) values[name] = value;
  return values;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check catches a condition that came true during the final sleep, and makes a limit of
  // zero still test once.
  return done();
}

}  // namespace hx::testref
