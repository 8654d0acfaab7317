/*
 * Copies the library's boards and their counters into rows_. Rebuild fills a separate vector and
 * swaps it in at the end, so a failed allocation leaves the old rows whole. ReadStatistics takes
 * no lock itself: its callers already hold it.
 */
#include "board_table.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace hx::snmpagent {

void BoardTable::ReadStatistics(BoardRow& row) const {
  TmxHxStatistics statistics{};
  tmx_.getStatistics(row.locationId, &statistics);
  const auto* words = reinterpret_cast<const std::uint32_t*>(&statistics);
  // Word 0 of the record is skipped: words 1 to 9 land in statistics[0] to statistics[8].
  std::copy_n(words + 1, kStatisticsWords, row.statistics.begin());
}

std::uint32_t BoardTable::Rebuild() {
  std::lock_guard lock(mutex_);
  tmx_.initialize();
  std::uint32_t count = 0;
  tmx_.getNumPhy(&count);
  try {
    std::vector<TmxPhyHx> records(count);
    if (count != 0) tmx_.getAllPhy(records.data(), count);
    std::vector<BoardRow> rows(count);
    for (std::uint32_t k = 0; k < count; ++k) {
      rows[k].index = k;
      rows[k].locationId = records[k].locationId;
      // Copies at most TMX_NAME_SIZE - 1 characters into a zero-filled array, so the name stays
      // terminated.
      const std::size_t length = ::strnlen(records[k].name, TMX_NAME_SIZE - 1);
      std::memcpy(rows[k].name.data(), records[k].name, length);
      ReadStatistics(rows[k]);
    }
    rows_.swap(rows);
  } catch (const std::bad_alloc&) {
    // The previous rows and count stay in use.
  }
  return static_cast<std::uint32_t>(rows_.size());
}

void BoardTable::Release() {
  std::lock_guard lock(mutex_);
  // Swapping with an empty temporary also frees the storage, which clear() would keep.
  std::vector<BoardRow>().swap(rows_);
}

void BoardTable::Locked::RefreshStatistics() const {
  for (BoardRow& row : table_.rows_) table_.ReadStatistics(row);
}

}  // namespace hx::snmpagent
