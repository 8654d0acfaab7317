// The test log of the board test page and its Save Log button.
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"
#include "hx/diag/unique_file.hpp"
#include "hx/platform/paths.hpp"
#include "hx/platform/system_error_text.hpp"

namespace hx::diag {

namespace fs = std::filesystem;

void CDiagPage::AppendLog(std::string_view text) {
  // 1.
  log_.emplace_back(text);
  view_->AddLogLine(log_.back());
  // 2. Once the list holds seven or more lines, each line scrolls it by one.
  if (log_.size() > 6) view_->SetLogTopIndex(view_->LogTopIndex() + 1);
  // 3 to 5.
  const int width = measurer_->TextWidth(log_.back());
  if (width > widestLine_) widestLine_ = width;
  view_->SetLogHorizontalExtent(widestLine_);
}

void CDiagPage::AddLogLineDirect(std::string_view text) {
  log_.emplace_back(text);
  view_->AddLogLine(log_.back());
}

fs::path CDiagPage::LogFilePath() { return platform::UserStateDir() / kLogFileName; }

bool CDiagPage::OnSaveLog() {
  const fs::path file = LogFilePath();
  const fs::path folder = file.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    AppendLog(Format("Couldn't save the log to %s: cannot create the folder %s: %s", file.c_str(), folder.c_str(),
                     ec.message().c_str()));
    return false;
  }
  return SaveLog(file);
}

bool CDiagPage::SaveLog(const fs::path& file) {
  const fs::path folder = file.parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    AppendLog(Format("Couldn't save the log to %s: the folder %s does not exist", file.c_str(), folder.c_str()));
    return false;
  }
  // Created, or emptied when it exists; one line each, "%s\n".
  UniqueFile out = OpenFile(file.string(), "w");
  if (!out) {
    const int error = errno;
    AppendLog(Format("Couldn't save the log to %s: %s", file.c_str(), platform::SystemErrorText(error).c_str()));
    return false;
  }
  bool written = true;
  for (const auto& line : log_) {
    if (std::fprintf(out.get(), "%s\n", line.c_str()) < 0) written = false;
  }
  int error = written ? 0 : errno;
  // A full disk shows at the flush; the stream closes with `out`.
  if (std::fflush(out.get()) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    AppendLog(Format("Couldn't save the log to %s: %s", file.c_str(), platform::SystemErrorText(error).c_str()));
    return false;
  }
  if (shellOpen_) shellOpen_(file, folder);
  return true;
}

}  // namespace hx::diag
