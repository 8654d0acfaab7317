#pragma once
// The sub-agent's board table: one row per board of the management library's list,
// rebuilt as a whole on every read of the board count, its counters refreshed
// before every read of a cell. One lock guards the rows and the count.
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "hx/mgmt/tmx_hx.h"
#include "tmx_binding.hpp"

namespace hx::snmpagent {

inline constexpr std::size_t kStatisticsWords = 9;  // TmxHxStatistics words 1 to 9

struct BoardRow {
  std::uint32_t index = 0;  // position in the library's list, from 0
  std::uint32_t locationId = 0;
  std::array<char, TMX_NAME_SIZE> name{};
  std::array<std::uint32_t, kStatisticsWords> statistics{};  // record order
};

class BoardTable {
 public:
  explicit BoardTable(const TmxBinding& tmx) : tmx_(tmx) {}

  // Re-reads the board list through the library (TmxInitializeHx, whose result is
  // not examined) and replaces the rows. When memory for the new rows cannot be
  // had, the old rows stay. Returns the board count afterwards.
  std::uint32_t Rebuild();
  // Drops every row.
  void Release();

  // The rows as a holder of the table lock sees them.
  class Locked {
   public:
    const std::vector<BoardRow>& rows() const { return table_.rows_; }
    // Overwrites every row's counters with a fresh statistics request per row.
    void RefreshStatistics() const;

   private:
    friend class BoardTable;
    explicit Locked(BoardTable& table) : table_(table) {}
    BoardTable& table_;
  };
  // Runs work(locked) with the table lock held.
  template <typename Work>
  auto WithLock(Work&& work) {
    std::lock_guard lock(mutex_);
    return work(Locked(*this));
  }

 private:
  void ReadStatistics(BoardRow& row) const;

  const TmxBinding& tmx_;
  mutable std::mutex mutex_;
  std::vector<BoardRow> rows_;  // the count is rows_.size()
};

}  // namespace hx::snmpagent
