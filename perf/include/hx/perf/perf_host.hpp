#pragma once
// The performance host: the registered extensions loaded together, sampled as one
// snapshot with the registered names and help texts attached, and the values a
// monitor shows computed from two snapshots (rates per second, or current values).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hx/perf/perf_data.hpp"
#include "hx/perf/perf_extension.hpp"
#include "hx/perf/registration.hpp"

namespace hx::perf {

struct PerfSnapshot {
  std::chrono::steady_clock::time_point time;
  std::chrono::system_clock::time_point wallTime;
  std::vector<PerfObject> objects;
};

class PerfHost {
 public:
  // Loads the extensions registered for `services`, or every registered extension
  // when it is empty. Those that fail are left out and described in problems(); those
  // whose open entry failed are loaded again at each sample until one opens.
  static PerfHost Open(const std::vector<std::string>& services = {});

  PerfHost(PerfHost&&) noexcept;
  PerfHost& operator=(PerfHost&&) noexcept;
  ~PerfHost();

  const std::vector<std::unique_ptr<PerfExtension>>& extensions() const { return extensions_; }
  // The registrations whose open entry failed, still to be loaded.
  const std::vector<PerfRegistration>& pending() const { return pending_; }
  const std::vector<std::string>& problems() const { return problems_; }

  // Loads the pending extensions that open now, then collects every object of every
  // extension. Objects and counters carry their registered names, or their title index
  // in decimal when none is registered. An extension that still does not open, or
  // whose collection fails, is described in *problems and left out.
  PerfSnapshot Sample(std::vector<std::string>* problems = nullptr);

 private:
  PerfHost() = default;
  // Loads an extension into extensions_; one whose open entry fails goes to pending_.
  void Load(const PerfRegistration& registration, std::vector<std::string>* problems);

  std::vector<std::unique_ptr<PerfExtension>> extensions_;
  std::vector<PerfRegistration> pending_;
  std::vector<std::string> problems_;
  PerfTitles titles_;
};

// What a monitor shows for one counter of one instance.
struct CounterReading {
  std::string object;
  std::string counter;
  std::string instance;  // empty for an object without instances
  CounterKind kind = CounterKind::Raw;
  std::uint64_t raw = 0;
  // Rate counters: the change per second since the previous snapshot, empty without
  // one (or without this instance in it). Other counters: the raw value.
  std::optional<double> value;
};

// The readings of every counter and instance of `current`, objects in order, then
// per instance its counters in order. Counts of N bytes wrap at 2^(8N).
std::vector<CounterReading> ReadCounters(const PerfSnapshot* previous, const PerfSnapshot& current);

// The change per second of a count of `size` bytes that went from `before` to
// `after`, taking a wrap into account. Empty when no time passed.
std::optional<double> CountRate(std::uint64_t before, std::uint64_t after, std::uint32_t size, double seconds);

// "\Object(Instance)\Counter", or "\Object\Counter" without an instance.
std::string CounterPath(const CounterReading& reading);

}  // namespace hx::perf
