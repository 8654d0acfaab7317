// hxperf sample: a row of counter values per interval, as comma-separated values with
// quoted fields, like a performance monitor's command line: a header row of counter
// paths, then per sample its time and per counter the rate per second (counts) or the
// current value.
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <iostream>
#include <map>

#include "commands.hpp"
#include "host_session.hpp"
#include "hx/platform/text_format.hpp"
#include "stop_signal.hpp"

namespace hx::hxperf {

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// "2025-03-14 10:42:10.123", local time.
std::string TimeText(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n) + platform::Format(".%03lld", static_cast<long long>(millis));
}

std::string ValueText(const perf::CounterReading& reading) {
  if (!reading.value) return "";
  return reading.kind == perf::CounterKind::Rate
             ? platform::Format("%.3f", *reading.value)
             : platform::Format("%llu", static_cast<unsigned long long>(reading.raw));
}

}  // namespace

int RunSample(const SampleOptions& options) {
  auto host = OpenHost(options.host);
  if (!host) return kExitFailed;
  StopSignal stop;
  ProblemReport report(host->problems());
  std::vector<std::string> problems;
  const auto interval = std::chrono::milliseconds(std::llround(options.intervalSeconds * 1000.0));

  // The columns are the counters of the first sample that has any: a driver that is
  // not there yet has none to show.
  perf::PerfSnapshot previous;
  std::vector<std::string> columns;
  for (;;) {
    problems.clear();
    previous = host->Sample(&problems);
    report.Report(problems);
    for (const perf::CounterReading& reading : perf::ReadCounters(nullptr, previous))
      columns.push_back(perf::CounterPath(reading));
    if (!columns.empty()) break;
    if (!stop.Sleep(interval)) return kExitOk;
  }
  const std::string machine = "\\\\" + HostName();
  std::string header = Quoted("Time");
  for (const std::string& column : columns) header += "," + Quoted(machine + column);
  std::cout << header << std::endl;

  for (std::uint64_t row = 0; options.count == 0 || row < options.count; ++row) {
    if (!stop.Sleep(interval)) break;
    problems.clear();
    perf::PerfSnapshot current = host->Sample(&problems);
    report.Report(problems);
    // A counter missing from either sample (its extension had nothing to say, the
    // driver was away) has no rate for the interval.
    std::map<std::string, std::string> values;
    for (const perf::CounterReading& reading : perf::ReadCounters(&previous, current))
      values.emplace(perf::CounterPath(reading), ValueText(reading));
    std::string line = Quoted(TimeText(current.wallTime));
    for (const std::string& column : columns) {
      const auto it = values.find(column);
      line += "," + Quoted(it != values.end() ? it->second : "");
    }
    std::cout << line << std::endl;
    if (!std::cout) return kExitFailed;
    previous = std::move(current);
  }
  return kExitOk;
}

}  // namespace hx::hxperf
