#pragma once
// A most-recent-first list of five file paths: the sheet's input,
// output and expected-result file histories. Adding a path puts it first and drops an
// equal entry further down, or else the oldest entry. Unused slots are empty. The
// lists live for one run: nothing loads or stores them (the profile section and entry
// names are kept for a front end that wants to persist them).
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace hx::diag {

class RecentFileList {
 public:
  static constexpr std::size_t kSize = 5;
  static constexpr std::size_t kMaxDisplayLength = 260;
  static constexpr const char* kProfileSection = "HxDiag";

  // entryFormat: "fileIn%d", "fileOut%d" or "fileEx%d" (numbered from 1).
  explicit RecentFileList(std::string entryFormat) : entryFormat_(std::move(entryFormat)) {}

  void Add(std::string_view path);
  // Entry i (0 = most recent), empty when unused.
  const std::string& operator[](std::size_t i) const { return entries_.at(i); }
  const std::string& first() const { return entries_[0]; }
  static constexpr std::size_t size() { return kSize; }

  // The profile entry name of slot i: entryFormat with i + 1.
  std::string EntryName(std::size_t i) const;
  // Entry i as shown: at most 260 characters, the middle elided with "..." when longer.
  std::string DisplayName(std::size_t i) const;

 private:
  std::string entryFormat_;
  std::array<std::string, kSize> entries_{};
};

}  // namespace hx::diag
