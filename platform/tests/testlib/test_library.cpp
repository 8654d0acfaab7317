// A tiny library that the library-loading tests load from a private suite folder.
#include <cstddef>
#include <cstring>
#include <string>

#include "hx/platform/paths.hpp"

#define HX_TEST_EXPORT extern "C" __attribute__((visibility("default")))

HX_TEST_EXPORT int HxTestLibraryMagic() { return 0x48584c42; }

// The suite library folder as seen from code inside a shared library; returns the
// length of the path, copying as much as fits (NUL-terminated) into buffer.
HX_TEST_EXPORT std::size_t HxTestLibrarySuiteDir(char* buffer, std::size_t size) {
  const std::string dir = hx::platform::SuiteLibraryDir().string();
  if (size > 0) {
    const std::size_t n = dir.size() < size - 1 ? dir.size() : size - 1;
    std::memcpy(buffer, dir.data(), n);
    buffer[n] = '\0';
  }
  return dir.size();
}
