#pragma once
// The commands of hxperf. Each returns the program's exit status and reports its own
// errors on stderr.
#include <cstdint>
#include <string>
#include <vector>

namespace hx::hxperf {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct InstallOptions {
  std::string service;  // default: the boards' driver service
  std::string library = "libhxd6pm.so";
};
int RunInstall(const InstallOptions& options);

// The extensions a command loads: those of these services, or all registered ones.
struct HostOptions {
  std::vector<std::string> services;
};
int RunList(const HostOptions& options);

struct SampleOptions {
  HostOptions host;
  double intervalSeconds = 1.0;
  std::uint64_t count = 0;  // rows to print; 0 until interrupted
};
int RunSample(const SampleOptions& options);

struct ServeOptions {
  HostOptions host;
  std::string listen = "127.0.0.1:9798";
};
int RunServe(const ServeOptions& options);

// Writes "hxperf: MESSAGE" on stderr.
void Complain(const std::string& message);

}  // namespace hx::hxperf
