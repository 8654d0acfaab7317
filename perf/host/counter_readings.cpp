// The values a monitor shows: rates of counts between two snapshots, current values.
#include <map>
#include <tuple>

#include "error_text.hpp"
#include "hx/perf/perf_host.hpp"

namespace hx::perf {

namespace {

// Identifies one value across snapshots: the object's and counter's title indices,
// the instance's name, and which of several same-named instances it is.
using ValueKey = std::tuple<std::uint32_t, std::size_t, std::uint32_t, std::string, int>;

// Calls visit once per counter value, in snapshot order. The key also holds the counter's
// position, so two counters with the same title index stay apart.
template <typename Visit>
void ForEachValue(const PerfSnapshot& snapshot, Visit visit) {
  for (std::size_t o = 0; o < snapshot.objects.size(); ++o) {
    const PerfObject& object = snapshot.objects[o];
    std::map<std::string, int> seen;
    for (const PerfInstance& instance : object.instances) {
      // Same-named instances are told apart by their order: two named "a" get ordinals 0 and 1.
      // The count starts again for each object.
      const int ordinal = seen[instance.name]++;
      for (std::size_t c = 0; c < object.counters.size() && c < instance.values.size(); ++c) {
        const PerfCounter& counter = object.counters[c];
        visit(object, counter, instance, instance.values[c],
              ValueKey{object.nameIndex, c, counter.nameIndex, instance.name, ordinal});
      }
    }
  }
}

}  // namespace

// Change per second of a count that is `size` bytes wide, or empty when no time has passed between
// the snapshots.
std::optional<double> CountRate(std::uint64_t before, std::uint64_t after, std::uint32_t size, double seconds) {
  if (!(seconds > 0)) return std::nullopt;
  std::uint64_t delta = after - before;  // modulo 2^64
  // Cutting the difference to the counter's width makes one wrap harmless: a 4-byte count going
  // from 0xFFFFFFF0 to 0x10 gives 0x20, so 32 counts, or 16 per second over 2 seconds. At 8 bytes
  // the shift would be undefined, and the subtraction already wraps correctly.
  if (size < 8) delta &= (std::uint64_t{1} << (8 * size)) - 1;
  return static_cast<double>(delta) / seconds;
}

// Indexes the previous snapshot by key, then walks the current one and looks each rate counter up
// there. An exception gives an empty list without a text.
std::vector<CounterReading> ReadCounters(const PerfSnapshot* previous, const PerfSnapshot& current) {
  return Contained(nullptr, std::vector<CounterReading>{}, [&]() -> std::vector<CounterReading> {
    std::map<ValueKey, std::uint64_t> before;
    if (previous != nullptr) {
      ForEachValue(*previous, [&](const PerfObject&, const PerfCounter&, const PerfInstance&, std::uint64_t value,
                                  ValueKey key) { before.emplace(std::move(key), value); });
    }
    // Without a previous snapshot this stays 0, for which CountRate gives no rate.
    const double seconds =
        previous != nullptr ? std::chrono::duration<double>(current.time - previous->time).count() : 0.0;
    std::vector<CounterReading> readings;
    ForEachValue(current, [&](const PerfObject& object, const PerfCounter& counter, const PerfInstance& instance,
                              std::uint64_t value, const ValueKey& key) {
      CounterReading reading;
      reading.object = object.name;
      reading.counter = counter.name;
      reading.instance = object.hasInstances ? instance.name : std::string();
      reading.kind = counter.kind();
      reading.raw = value;
      if (reading.kind == CounterKind::Rate) {
        // An instance that is new since the previous snapshot has no earlier count, so its value
        // stays unset while raw is still filled.
        if (const auto it = before.find(key); it != before.end())
          reading.value = CountRate(it->second, value, counter.size, seconds);
      } else {
        reading.value = static_cast<double>(value);
      }
      readings.push_back(std::move(reading));
    });
    return readings;
  });
}

std::string CounterPath(const CounterReading& reading) {
  std::string path = "\\" + reading.object;
  if (!reading.instance.empty()) path += "(" + reading.instance + ")";
  return path + "\\" + reading.counter;
}

}  // namespace hx::perf
