#pragma once
// Whether two names reach one file: the check that keeps a file the program writes
// (the packet test's output, a saved log) off the files it reads.
#include <filesystem>

namespace hx::diag {

// True when both names reach the same file: an existing file by any of its names (a
// hard or symbolic link, "./", ".."), or, for a file not there yet, the same name
// once spelled out in full. An empty name reaches no file.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace hx::diag
