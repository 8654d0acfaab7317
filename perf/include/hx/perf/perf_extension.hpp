#pragma once
// One performance extension, loaded as its registration says: the library by its bare
// file name from the suite's library folder, its open entry called at load and its
// close entry before it is unloaded.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hx/perf/perf_data.hpp"
#include "hx/perf/registration.hpp"

namespace hx::perf {

class PerfExtension {
 public:
  // Why an extension did not load: its library or an entry point is missing (the
  // registration needs mending), or its open entry failed (which may succeed later,
  // for instance once the device it reports on is there).
  enum class LoadFailure { None, Library, Open };

  // Null, with *error and *failure set, when the library does not load, lacks an
  // entry point, or its open entry fails (a failed extension is not collected, nor
  // closed).
  static std::unique_ptr<PerfExtension> Load(const PerfRegistration& registration, std::string* error = nullptr,
                                             LoadFailure* failure = nullptr);
  ~PerfExtension();
  PerfExtension(const PerfExtension&) = delete;
  PerfExtension& operator=(const PerfExtension&) = delete;

  const PerfRegistration& registration() const;

  // One collection with the query ("Global": every object), given more room for as
  // long as the extension asks for it. Empty, with *error set, when the extension
  // fails or returns data that do not decode. Not for concurrent use.
  std::optional<std::vector<PerfObject>> Collect(std::u16string_view query = u"Global", std::string* error = nullptr);

 private:
  struct Loaded;
  explicit PerfExtension(std::unique_ptr<Loaded> loaded);
  std::unique_ptr<Loaded> loaded_;
};

}  // namespace hx::perf
