#include "hx/diag/log_destination.hpp"

#include <fstream>
#include <string_view>
#include <system_error>

#include "hx/diag/diag_page.hpp"
#include "hx/diag/same_file.hpp"

namespace hx::diag {

namespace fs = std::filesystem;

bool IsSavedTestLog(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string head(kLogRecognitionBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.empty()) return true;
  const std::string_view first = std::string_view(head).substr(0, head.find('\n'));
  const std::string_view version(kDriverVersionFormat);
  const std::string_view versionPrefix = version.substr(0, version.find("%s"));
  return first.starts_with(versionPrefix) || first == kNoDriverText;
}

std::optional<std::string> LogIsCommandFile(const fs::path& log, std::span<const CommandFile> files) {
  for (const CommandFile& file : files) {
    if (SameFile(log, file.path)) return "it is " + file.role + " of the command";
  }
  return std::nullopt;
}

std::optional<std::string> LogDestinationProblem(const fs::path& log, std::span<const CommandFile> files,
                                                 bool overwrite) {
  if (auto taken = LogIsCommandFile(log, files)) return taken;
  std::error_code ec;
  const fs::file_status status = fs::status(log, ec);
  if (fs::is_directory(status)) return std::string("it is a folder");
  // Opening a named pipe to write waits for a reader; a socket cannot be opened.
  if (fs::is_fifo(status)) return std::string("it is a named pipe, not a file");
  if (fs::is_socket(status)) return std::string("it is a socket, not a file");
  if (fs::exists(status)) {
    if (overwrite || IsSavedTestLog(log)) return std::nullopt;
    return std::string(
        "the file exists and is not a test log saved by hxdiag (--overwrite-log replaces it; "
        "--save-log takes the name after it: write --save-log=FILE, or put it after the files)");
  }
  // A symbolic link that leads nowhere yet is written through: its target's folder
  // is the one that must exist.
  fs::path file = fs::absolute(log, ec);
  if (fs::is_symlink(fs::symlink_status(log, ec))) file = file.parent_path() / fs::read_symlink(log, ec);
  const fs::path folder = file.parent_path();
  if (!fs::is_directory(folder, ec)) {
    return "the folder " + folder.string() + (fs::exists(folder, ec) ? " is not a folder" : " does not exist");
  }
  return std::nullopt;
}

}  // namespace hx::diag
