// Loading a performance extension and calling its entry points.
#include "hx/perf/perf_extension.hpp"

#include "error_text.hpp"
#include "hx/perf/hxd6pm.h"
#include "hx/platform/library.hpp"

namespace hx::perf {

namespace {

// Room of the first collection, and the most any extension is given.
constexpr std::size_t kFirstRoom = 8 * 1024;
// Collect doubles its buffer from 8 KiB, so it reaches this limit exactly, after 11 doublings.
constexpr std::size_t kMostRoom = 16 * 1024 * 1024;

}  // namespace

// What a loaded extension needs for its whole life. The function pointers point into the library,
// so they are usable only as long as `library` is held beside them.
struct PerfExtension::Loaded {
  PerfRegistration registration;
  platform::SuiteLibrary library;
  HxPerfOpenFn* open = nullptr;
  HxPerfCollectFn* collect = nullptr;
  HxPerfCloseFn* close = nullptr;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kFirstRoom);
};

// Loads the library, looks up the three entry points and calls open. An object is made only after
// open has succeeded, which is why the destructor can call close without a check.
std::unique_ptr<PerfExtension> PerfExtension::Load(const PerfRegistration& registration, std::string* error,
                                                   LoadFailure* failure) {
  // Set in advance, so that the returns before open is called need not set it.
  if (failure != nullptr) *failure = LoadFailure::Library;
  try {
    std::string why;
    auto library = platform::SuiteLibrary::Load(registration.library, &why);
    if (!library) {
      Fail(error, registration.service + ": " + why);
      return nullptr;
    }
    auto loaded = std::make_unique<Loaded>(Loaded{registration, std::move(*library)});
    loaded->open = loaded->library.Function<HxPerfOpenFn>(registration.openName.c_str());
    loaded->collect = loaded->library.Function<HxPerfCollectFn>(registration.collectName.c_str());
    loaded->close = loaded->library.Function<HxPerfCloseFn>(registration.closeName.c_str());
    if (loaded->open == nullptr || loaded->collect == nullptr || loaded->close == nullptr) {
      Fail(error, registration.service + ": " + registration.library + " lacks one of " + registration.openName + ", " +
                      registration.collectName + ", " + registration.closeName);
      return nullptr;
    }
    if (const std::uint32_t status = loaded->open(nullptr); status != 0) {
      Fail(error, registration.service + ": " + registration.openName + " of " + registration.library +
                      " failed with system error " + std::to_string(status));
      // Kept apart from Library because PerfHost tries again later only when the library was there
      // and its open failed.
      if (failure != nullptr) *failure = LoadFailure::Open;
      return nullptr;
    }
    if (failure != nullptr) *failure = LoadFailure::None;
    return std::unique_ptr<PerfExtension>(new PerfExtension(std::move(loaded)));
  } catch (const std::exception& e) {
    Fail(error, registration.service + ": " + e.what());
  }
  return nullptr;
}

PerfExtension::PerfExtension(std::unique_ptr<Loaded> loaded) : loaded_(std::move(loaded)) {}

// Close runs in the destructor's body, while loaded_ still holds the library that the function
// lives in.
PerfExtension::~PerfExtension() { loaded_->close(); }

const PerfRegistration& PerfExtension::registration() const { return loaded_->registration; }

// Calls the collect entry point with a growing buffer until the data fits, then decodes what was
// written. Results are decoded into their own objects, so the buffer can be used again by the next
// call.
std::optional<std::vector<PerfObject>> PerfExtension::Collect(std::u16string_view query, std::string* error) {
  return Contained(error, std::optional<std::vector<PerfObject>>{}, [&]() -> std::optional<std::vector<PerfObject>> {
    const std::string who = loaded_->registration.service + ": " + loaded_->registration.collectName;
    const std::u16string text(query);  // the entry point reads a terminated text
    // The buffer belongs to the extension, so room gained in one collection is still there for the
    // next one.
    std::vector<std::uint8_t>& buffer = loaded_->buffer;
    for (;;) {
      // Set again on every round: collect may change all three variables, and resizing may move
      // the buffer.
      void* data = buffer.data();
      std::uint32_t bytes = static_cast<std::uint32_t>(buffer.size());
      std::uint32_t objects = 0;
      const std::uint32_t status = loaded_->collect(text.c_str(), &data, &bytes, &objects);
      if (status == HX_PERF_MORE_DATA) {
        // Tested before doubling, so a buffer of the full 16 MiB has been tried once before this
        // gives up.
        if (buffer.size() >= kMostRoom) {
          Fail(error, who + " wants more than " + std::to_string(kMostRoom) + " bytes");
          return std::nullopt;
        }
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (status != HX_PERF_SUCCESS) {
        Fail(error, who + " failed with system error " + std::to_string(status));
        return std::nullopt;
      }
      const auto written = static_cast<std::uint8_t*>(data) - buffer.data();
      // On success the entry point has to report its size twice: in bytes, and by moving data past
      // what it wrote. Only when both agree and fit the buffer is the content decoded; 512 bytes
      // reported with the pointer moved by 500 is an error.
      if (bytes > buffer.size() || written != static_cast<std::ptrdiff_t>(bytes)) {
        Fail(error,
             who + " reported " + std::to_string(bytes) + " bytes but moved its pointer by " + std::to_string(written));
        return std::nullopt;
      }
      std::string why;
      auto decoded = DecodePerfData(std::span(buffer.data(), bytes), objects, &why);
      if (!decoded) Fail(error, who + ": " += why);
      return decoded;
    }
  });
}

}  // namespace hx::perf
