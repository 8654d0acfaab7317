#pragma once
// Where a command may save its test log (the command line's --save-log FILE). The
// log is never one of the files the command reads or writes, goes only into a folder
// that exists (a symbolic link's target's), never into a named pipe or a socket, and replaces an existing file only
// when that file is a test log this program saved, or when the operator says so.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace hx::diag {

// A file a command reads or writes, and what it is to the command ("the input file").
struct CommandFile {
  std::string role;
  std::filesystem::path path;
};

// The most of a file read to recognise a saved test log.
inline constexpr std::size_t kLogRecognitionBytes = 256;

// True when `file` is a regular file that is empty or whose first line is one the
// board test page's start-up begins every log with (the driver's version, or that
// its file was not found).
bool IsSavedTestLog(const std::filesystem::path& file);

// Which of `files` `log` is, by any name ("it is the input file of the command");
// nothing when it is none of them.
std::optional<std::string> LogIsCommandFile(const std::filesystem::path& log, std::span<const CommandFile> files);

// Why `log` cannot take the log of a command that uses `files`; nothing when it can.
// With `overwrite`, an existing file that is not a saved test log is replaced too
// (never one of `files`, never a folder).
std::optional<std::string> LogDestinationProblem(const std::filesystem::path& log, std::span<const CommandFile> files,
                                                 bool overwrite);

}  // namespace hx::diag
