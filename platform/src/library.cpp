// Loading the suite's own libraries by bare name from the suite's library folder.
#include "hx/platform/library.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "hx/platform/paths.hpp"

namespace hx::platform {
namespace {

namespace fs = std::filesystem;

// Loads a shared library by name from the suite's library folder and owns its handle until
// destruction. Load checks the name, resolves the folder, confirms that the file is there and then
// calls dlopen; a step that fails describes the fault in *error, when given, and yields an empty
// result. Moving a SuiteLibrary hands the handle over, so one object closes it. Pointers from
// Symbol are usable just while the library stays loaded.
bool Refuse(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// A bare file name: no folder part, no "..", no NUL, not empty.
bool CheckBareName(std::string_view name, std::string* error) {
  if (name.empty()) return Refuse(error, "empty library name");
  // A C string ends at its first NUL, so a name with one inside would be checked whole but opened
  // cut short.
  if (name.find('\0') != std::string_view::npos) return Refuse(error, "library name contains a NUL byte");
  if (name.find('/') != std::string_view::npos) {
    return Refuse(error, "library name \"" + std::string(name) + "\" has a folder part; only bare file names load");
  }
  // Two dots in a row are refused anywhere in the name, so a..so fails too.
  if (name == "." || name.find("..") != std::string_view::npos) {
    return Refuse(error, "library name \"" + std::string(name) + "\" is not a file name");
  }
  return true;
}

}  // namespace

std::optional<SuiteLibrary> SuiteLibrary::Load(std::string_view bareName, std::string* error) {
  try {
    if (!CheckBareName(bareName, error)) return std::nullopt;
    fs::path folder = SuiteLibraryDir();
    if (folder.empty()) {
      Refuse(error, "the suite's library folder is unknown (HX_LIB_DIR, when set, must be an absolute folder)");
      return std::nullopt;
    }
    // An absolute path, so that the loader neither searches nor looks in the current folder.
    std::error_code ec;
    folder = fs::absolute(folder, ec).lexically_normal();
    if (ec) {
      Refuse(error, "cannot resolve the suite's library folder: " + ec.message());
      return std::nullopt;
    }
    const fs::path path = folder / std::string(bareName);
    if (!fs::is_regular_file(path, ec)) {
      Refuse(error, std::string(bareName) + " is not in the suite's library folder " + folder.string());
      return std::nullopt;
    }
    ::dlerror();
    // RTLD_NOW makes unresolved functions fail here, with a reason, instead of at their first
    // call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* reason = ::dlerror();
      Refuse(error, "cannot load " + path.string() + ": " + (reason != nullptr ? reason : "unknown error"));
      return std::nullopt;
    }
    return SuiteLibrary(handle, path.string());
  } catch (const std::exception& e) {
    Refuse(error, std::string("cannot load library: ") + e.what());
  }
  return std::nullopt;
}

SuiteLibrary::SuiteLibrary(SuiteLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

SuiteLibrary& SuiteLibrary::operator=(SuiteLibrary&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed first, or it would leak. The self-move test above keeps
    // this from closing the very handle about to be taken.
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

SuiteLibrary::~SuiteLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* SuiteLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

}  // namespace hx::platform
