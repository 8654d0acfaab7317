#pragma once
// A C stream that closes itself: the test files of hxdiag's file-driven tests.
#include <cstdio>
#include <memory>
#include <string>

namespace hx::diag {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// fopen; null, with errno set, when the file does not open.
inline UniqueFile OpenFile(const std::string& path, const char* mode) {
  return UniqueFile(std::fopen(path.c_str(), mode));
}

}  // namespace hx::diag
