#pragma once
// Loading one of the suite's libraries by bare file name ("libhxmodex.so") from the
// suite's library folder only, never from the current folder or the loader's search
// path. A name with a folder part, "..", or an empty name is refused.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hx::platform {

class SuiteLibrary {
 public:
  // Empty (with *error set) when the name is refused or the file does not load.
  static std::optional<SuiteLibrary> Load(std::string_view bareName, std::string* error = nullptr);

  SuiteLibrary(SuiteLibrary&&) noexcept;
  SuiteLibrary& operator=(SuiteLibrary&&) noexcept;
  SuiteLibrary(const SuiteLibrary&) = delete;
  SuiteLibrary& operator=(const SuiteLibrary&) = delete;
  ~SuiteLibrary();  // unloads

  void* Symbol(const char* name) const;  // nullptr when missing
  template <typename Fn>
  Fn* Function(const char* name) const {
    return reinterpret_cast<Fn*>(Symbol(name));
  }
  const std::string& path() const { return path_; }

 private:
  SuiteLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_ = nullptr;
  std::string path_;
};

}  // namespace hx::platform
