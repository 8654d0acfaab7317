// libFuzzer target over hxboardd's request decoding: any bytes a local process may
// send as a control request, addressed to instance 0 or to a board, must get a
// failed call or a failing result and leave the daemon serving.
#include <cstddef>
#include <cstdint>
#include <span>

#include "board_set.hpp"
#include "event_hub.hpp"
#include "hx/devaccess/wire_protocol.hpp"
#include "request_handler.hpp"

namespace {

struct Daemon {
  hx::driver::EventHub events;
  hx::driver::BoardSet boards{hx::driver::DefaultConfig(), events};
  hx::driver::RequestHandler handler{boards};
  std::shared_ptr<hx::driver::Session> sessions[3];
  Daemon() {
    for (int i = 0; i < 3; ++i) sessions[i] = events.Open(hx::devaccess::DriverFamily::Main, i);
    // Event waits answer at once instead of blocking the fuzzer.
    events.Shutdown();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Daemon daemon;
  if (size < 1) return 0;
  auto request = hx::devaccess::wire::DecodeControlRequest(std::span(data + 1, size - 1));
  if (!request) return 0;
  auto reply = daemon.handler.Handle(daemon.sessions[data[0] % 3], *request);
  // The reply must encode, and never carry more than the caller allowed.
  (void)hx::devaccess::wire::EncodeControlReply(reply, *request);
  if (reply.output.size() > request->outputSize) __builtin_trap();
  return 0;
}
