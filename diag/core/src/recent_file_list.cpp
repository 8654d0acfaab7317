#include "hx/diag/recent_file_list.hpp"

#include <algorithm>

#include "hx/diag/log_format.hpp"

namespace hx::diag {

void RecentFileList::Add(std::string_view path) {
  // The equal entry further down, or else the oldest, makes room at the front.
  auto it = std::find(entries_.begin(), entries_.end(), path);
  if (it == entries_.end()) it = entries_.end() - 1;
  std::rotate(entries_.begin(), it, it + 1);
  entries_[0] = std::string(path);
}

std::string RecentFileList::EntryName(std::size_t i) const {
  return Format(entryFormat_.c_str(), static_cast<int>(i + 1));  // the format is one of the three fixed ones
}

std::string RecentFileList::DisplayName(std::size_t i) const {
  const std::string& path = entries_.at(i);
  if (path.size() <= kMaxDisplayLength) return path;
  // Keep the start and the file name's end; elide the middle.
  const std::size_t keep = kMaxDisplayLength - 3;
  const std::size_t head = keep / 3;
  return path.substr(0, head) + "..." + path.substr(path.size() - (keep - head));
}

}  // namespace hx::diag
