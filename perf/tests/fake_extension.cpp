// A performance extension for the host's tests, misbehaving on request.
// HX_FAKE_PERF_MODE: "grow" needs 20000 bytes for its one object, "liar" claims more
// bytes than it was given, "drift" moves its pointer less than it claims, "fail-open"
// fails its open entry with 21. HX_FAKE_PERF_LOG names a file that gets a line per
// open and close call.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr std::uint32_t kGrowSize = 20000;

std::string Mode() {
  const char* mode = std::getenv("HX_FAKE_PERF_MODE");
  return mode != nullptr ? mode : "";
}

void Log(const char* call) {
  if (const char* log = std::getenv("HX_FAKE_PERF_LOG")) std::ofstream(log, std::ios::app) << call << "\n";
}

void Put(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// One object without instances: one raw counter holding 4242, the block padded out.
void WriteObject(std::uint8_t* out, std::uint32_t size) {
  std::memset(out, 0, size);
  Put(out + 0, size);
  Put(out + 4, 104);          // definition length
  Put(out + 8, 64);           // header length
  Put(out + 12, 900);         // name index
  Put(out + 32, 1);           // one counter
  Put(out + 40, 0xFFFFFFFF);  // no instances
  Put(out + 64, 40);
  Put(out + 68, 902);
  Put(out + 92, 0x00010000);
  Put(out + 96, 4);
  Put(out + 100, 4);
  Put(out + 104, size - 104);  // counter block
  Put(out + 108, 4242);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t FakeOpen(const char16_t*) {
  Log("open");
  return Mode() == "fail-open" ? 21 : 0;
}

extern "C" __attribute__((visibility("default"))) std::uint32_t FakeCollect(const char16_t*, void** data,
                                                                            std::uint32_t* bytes,
                                                                            std::uint32_t* objects) {
  const std::string mode = Mode();
  const std::uint32_t need = mode == "grow" ? kGrowSize : 112;
  if (*bytes < need) {
    *bytes = 0;
    *objects = 0;
    return 234;
  }
  WriteObject(static_cast<std::uint8_t*>(*data), need);
  *data = static_cast<std::uint8_t*>(*data) + (mode == "drift" ? need - 8 : need);
  *bytes = mode == "liar" ? *bytes + 1 : need;
  *objects = 1;
  return 0;
}

extern "C" __attribute__((visibility("default"))) std::uint32_t FakeClose() {
  Log("close");
  return 0;
}
