// hxperf list: the objects of the registered extensions, their counters and instances.
#include <iostream>

#include "commands.hpp"
#include "host_session.hpp"
#include "hx/platform/text_format.hpp"

namespace hx::hxperf {

namespace {

// An unsupported kind leaves the switch and shares the final return with values outside the
// enumeration.
std::string_view KindText(perf::CounterKind kind) {
  switch (kind) {
    case perf::CounterKind::Rate: return "rate per second";
    case perf::CounterKind::Raw: return "current value";
    case perf::CounterKind::Unsupported: break;
  }
  return "unsupported type, shown raw";
}

// Padded to eight digits, so that types line up: 65536 gives 0x00010000.
std::string Hex(std::uint32_t value) { return platform::Format("0x%08X", value); }

}  // namespace

// Takes a single sample, which is enough for names, types and instances; no rate is worked out.
int RunList(const HostOptions& options) {
  auto host = OpenHost(options);
  if (!host) return kExitFailed;
  std::vector<std::string> problems;
  const perf::PerfSnapshot snapshot = host->Sample(&problems);
  // Seeded with the problems that OpenHost has already printed, so that one the sample repeats is
  // not said twice.
  ProblemReport(host->problems()).Report(problems);
  for (const perf::PerfObject& object : snapshot.objects) {
    std::cout << object.name << " (title " << object.nameIndex << ")\n";
    if (!object.help.empty()) std::cout << "  " << object.help << "\n";
    std::cout << "  counters:\n";
    for (const perf::PerfCounter& counter : object.counters) {
      std::cout << "    " << counter.name << " (title " << counter.nameIndex << ", type " << Hex(counter.type) << ", "
                << KindText(counter.kind()) << ")\n";
      if (!counter.help.empty()) std::cout << "      " << counter.help << "\n";
    }
    if (object.hasInstances) {
      std::cout << "  instances:\n";
      for (const perf::PerfInstance& instance : object.instances) std::cout << "    " << instance.name << "\n";
    }
  }
  if (snapshot.objects.empty()) std::cout << "No performance objects.\n";
  // Judged by the sample's problems, including those not printed again above. The status can be 1
  // although objects were listed, so scripts can tell a partial list from a full one.
  return problems.empty() ? kExitOk : kExitFailed;
}

}  // namespace hx::hxperf
