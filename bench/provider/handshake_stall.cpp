// The longest TLS handshake with a server while its driver (hxboardd) is stopped,
// beside the longest while the driver answers, in one run: clients handshake one
// handshake after another (every other one TLS 1.3, the others TLS 1.2 with an RSA
// key exchange) for the steady phase, then hxboardd gets SIGSTOP for the stopped
// phase and SIGCONT for the resumed one. A handshake counts for the phase it began
// in; the stopped phase begins a moment before the signal, so that the handshakes
// the stop catches in flight count for it.
//
// Usage: hx_handshake_stall --port P --ca FILE --stop-pid PID [--clients N]
//                           [--steady S] [--stopped S] [--resumed S]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "handshake_load.hpp"

namespace {

using hx::chaos::HandshakeFigures;
using hx::chaos::HandshakeLoad;

// How long before SIGSTOP the stopped phase begins.
constexpr auto kPhaseLead = std::chrono::milliseconds(200);

struct Options {
  int port = 0;
  std::string ca;
  int stopPid = 0;
  int clients = 4;
  double steady = 5, stopped = 8, resumed = 5;  // seconds
};

[[noreturn]] void Usage(const char* problem) {
  std::fprintf(stderr,
               "hx_handshake_stall: %s\nusage: hx_handshake_stall --port P --ca FILE --stop-pid PID [--clients N] "
               "[--steady S] [--stopped S] [--resumed S]\n",
               problem);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) Usage("an option lacks its value");
    const char* value = argv[++i];
    if (name == "--port") {
      o.port = std::atoi(value);
    } else if (name == "--ca") {
      o.ca = value;
    } else if (name == "--stop-pid") {
      o.stopPid = std::atoi(value);
    } else if (name == "--clients") {
      o.clients = std::atoi(value);
    } else if (name == "--steady") {
      o.steady = std::atof(value);
    } else if (name == "--stopped") {
      o.stopped = std::atof(value);
    } else if (name == "--resumed") {
      o.resumed = std::atof(value);
    } else {
      Usage("unknown option");
    }
  }
  if (o.port <= 0 || o.ca.empty() || o.stopPid <= 0 || o.clients < 1) Usage("--port, --ca and --stop-pid are needed");
  return o;
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  std::vector<std::unique_ptr<HandshakeLoad>> clients;
  for (int i = 0; i < o.clients; ++i) clients.push_back(std::make_unique<HandshakeLoad>(o.port, o.ca, "steady"));
  auto phase = [&](const char* name) {
    for (auto& client : clients) client->Phase(name);
  };

  Sleep(o.steady);
  phase("stopped");
  std::this_thread::sleep_for(kPhaseLead);
  if (::kill(o.stopPid, SIGSTOP) != 0) Usage("cannot stop the driver");
  Sleep(o.stopped);
  ::kill(o.stopPid, SIGCONT);
  phase("resumed");
  Sleep(o.resumed);
  for (auto& client : clients) client->Hold();

  std::printf("%-10s %11s %7s %12s\n", "phase", "handshakes", "failed", "longest ms");
  bool failed = false;
  for (const char* name : {"steady", "stopped", "resumed"}) {
    HandshakeFigures total;
    std::string firstFailure;
    for (const auto& client : clients) {
      const HandshakeFigures f = client->Figures(name);
      total.handshakes += f.handshakes;
      total.failed += f.failed;
      total.longest = std::max(total.longest, f.longest);
      if (firstFailure.empty()) firstFailure = f.firstFailure;
    }
    std::printf("%-10s %11u %7u %12lld\n", name, total.handshakes, total.failed,
                static_cast<long long>(total.longest.count()));
    if (total.failed != 0) {
      std::fprintf(stderr, "hx_handshake_stall: %s: %s\n", name, firstFailure.c_str());
      failed = true;
    }
  }
  return failed ? 1 : 0;
}
