#include "board_table.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace hx::snmpagent {

namespace {

bool SameBoards(const std::vector<BoardRow>& a, const std::vector<BoardRow>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const BoardRow& x, const BoardRow& y) {
    return x.locationId == y.locationId && x.name == y.name;
  });
}

}  // namespace

void BoardTable::ReadStatistics(BoardRow& row) const {
  TmxHxStatistics statistics{};
  tmx_.getStatistics(row.locationId, &statistics);
  const auto* words = reinterpret_cast<const std::uint32_t*>(&statistics);
  // Word 0 of the record is skipped: words 1 to 9 land in statistics[0] to statistics[8].
  std::copy_n(words + 1, kStatisticsWords, row.statistics.begin());
}

std::vector<BoardRow> BoardTable::ReadLibrary(bool initialize) const {
  if (initialize) tmx_.initialize();
  std::uint32_t count = 0;
  tmx_.getNumPhy(&count);
  std::vector<TmxPhyHx> records(count);
  if (count != 0) tmx_.getAllPhy(records.data(), count);
  std::vector<BoardRow> rows(count);
  for (std::uint32_t k = 0; k < count; ++k) {
    rows[k].index = k;
    rows[k].locationId = records[k].locationId;
    const std::size_t length = ::strnlen(records[k].name, TMX_NAME_SIZE - 1);
    std::memcpy(rows[k].name.data(), records[k].name, length);
    ReadStatistics(rows[k]);
  }
  return rows;
}

void BoardTable::InstallPending() {
  std::lock_guard lock(pendingMutex_);
  if (pending_) rows_.swap(*pending_);
  pending_.reset();
}

std::uint32_t BoardTable::Rebuild() {
  // The rows go through pending_ whether the rebuild ends in time or late: the
  // library's list as it found it replaces the table either way. A rebuild that
  // cannot have memory for its rows throws on the worker and leaves the old ones.
  worker_.Run(
      [this] {
        std::vector<BoardRow> rows = ReadLibrary(/*initialize=*/true);
        std::lock_guard lock(pendingMutex_);
        pending_ = std::move(rows);
      },
      kDriverPatience);
  std::lock_guard lock(mutex_);
  InstallPending();
  return static_cast<std::uint32_t>(rows_.size());
}

void BoardTable::BuildAtStart() {
  try {
    std::vector<BoardRow> rows = ReadLibrary(/*initialize=*/true);
    std::lock_guard lock(mutex_);
    rows_.swap(rows);
  } catch (const std::bad_alloc&) {
    // No rows until a count read finds memory for them.
  }
}

void BoardTable::Release() {
  worker_.Stop();
  std::lock_guard lock(mutex_);
  std::lock_guard pendingLock(pendingMutex_);
  pending_.reset();
  std::vector<BoardRow>().swap(rows_);
}

void BoardTable::Locked::RefreshStatistics() const {
  std::vector<BoardRow>& rows = table_.rows_;
  auto read = std::make_shared<std::vector<BoardRow>>();
  const BoardTable& table = table_;
  const bool answered =
      table_.worker_.Run([&table, read] { *read = table.ReadLibrary(/*initialize=*/false); }, kDriverPatience);
  if (!answered) {
    for (BoardRow& row : rows) row.statistics.fill(0);
  } else if (SameBoards(*read, rows)) {
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k].statistics = (*read)[k].statistics;
  } else {
    rows.swap(*read);
  }
}

}  // namespace hx::snmpagent
