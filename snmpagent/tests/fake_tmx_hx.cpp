// A stand-in libtmx_hx.so for the sub-agent's binding tests. It reports the version
// that HX_FAKE_TMX_VERSION gives ("1.3.2"), has no boards, and records which
// ordinals were called (FakeTmxOrdinalsCalled: bit n for ordinal n).
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "hx/mgmt/tmx_hx.h"

namespace {

// Nothing clears the bits, so they add up for as long as the library stays loaded.
std::atomic<std::uint32_t> gCalled{0};

// Repeated calls set the same bit again; neither their number nor their order is kept.
void Mark(std::uint32_t ordinal) { gCalled.fetch_or(1u << ordinal); }

uint32_t Initialize() { return Mark(1), 0; }
uint32_t Uninitialize() { return Mark(2), 0; }
// With a count of zero a caller has no boards to fetch or read statistics for, so ordinals 4 and 5
// can stay unmarked.
uint32_t GetNumPhy(uint32_t* count) {
  Mark(3);
  *count = 0;
  return 0;
}
uint32_t GetAllPhy(TmxPhyHx*, uint32_t) { return Mark(4), 0; }
uint32_t GetStatistics(uint32_t, TmxHxStatistics*) { return Mark(5), 0; }
// The callback is not kept, so no event ever arrives, and the handle is left as the caller set it.
uint32_t RegisterEvent(uint32_t, TmxEventCallbackHx, void*, uint32_t*) { return Mark(6), 0; }
uint32_t UnregisterEvent(uint32_t) { return Mark(7), 0; }
void GetVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
  Mark(8);
  unsigned a = 0, b = 0, c = 0;
  const char* version = std::getenv("HX_FAKE_TMX_VERSION");
  // Parts that are not given stay 0: an unset variable reports 0.0.0, and "1.3" would report
  // 1.3.0.
  if (version != nullptr) std::sscanf(version, "%u.%u.%u", &a, &b, &c);
  *major = a;
  *minor = b;
  *build = c;
}

// Indexed directly by ordinal, with a null at 0, so the order of the entries must follow the
// ordinals.
const TmxProc kTable[] = {nullptr,
                          reinterpret_cast<TmxProc>(&Initialize),
                          reinterpret_cast<TmxProc>(&Uninitialize),
                          reinterpret_cast<TmxProc>(&GetNumPhy),
                          reinterpret_cast<TmxProc>(&GetAllPhy),
                          reinterpret_cast<TmxProc>(&GetStatistics),
                          reinterpret_cast<TmxProc>(&RegisterEvent),
                          reinterpret_cast<TmxProc>(&UnregisterEvent),
                          reinterpret_cast<TmxProc>(&GetVersion)};

}  // namespace

extern "C" __attribute__((visibility("default"))) TmxProc TmxProcByOrdinal(uint32_t ordinal) {
  // The range check comes before the lookup, so ordinal 0 or one past the last gives null, not a
  // read outside the table.
  return ordinal >= 1 && ordinal <= TMX_ORDINAL_LAST ? kTable[ordinal] : nullptr;
}

// Exported unmangled, so that the test can find it by name.
extern "C" __attribute__((visibility("default"))) uint32_t FakeTmxOrdinalsCalled() { return gCalled.load(); }
