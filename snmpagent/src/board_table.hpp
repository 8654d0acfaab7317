#pragma once
// The sub-agent's board table: one row per board of the management library's list,
// rebuilt as a whole on every read of the board count, its counters refreshed
// before every read of a cell. One lock guards the rows and the count.
//
// The rows follow the library's list: a cell read that finds the list changed (the
// library read it again when it found the driver, late or restarted) takes the new
// rows, so that no count read is needed first.
//
// Every library call runs on the table's worker (library_worker.hpp) and is waited
// for at most kDriverPatience: a driver that does not answer in time gives the
// failure values (the counters read 0, the rows and names stay; a count read keeps
// the rows it had), never a late answer. A rebuild that ends late is installed at the
// next access.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "hx/mgmt/tmx_hx.h"
#include "library_worker.hpp"
#include "tmx_binding.hpp"

namespace hx::snmpagent {

inline constexpr std::size_t kStatisticsWords = 9;  // TmxHxStatistics words 1 to 9

// How long a query waits for the management library. Well below the AgentX timeout
// the sub-agent registers with (agentx_bridge.cpp), so that a request with a few
// bindings is still answered within it.
inline constexpr std::chrono::milliseconds kDriverPatience{250};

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
  // had, or the driver does not answer in time, the old rows stay. Returns the board
  // count afterwards.
  std::uint32_t Rebuild();
  // The first build, at the start before any query, on the calling thread and to its
  // end, however long the driver takes (one call deadline at most): the library's
  // first TmxInitializeHx empties its callback table, so it must have ended before
  // the sub-agent registers for the events.
  void BuildAtStart();
  // Waits for the library call in flight, makes no further one, and drops every row.
  void Release();

  // The rows as a holder of the table lock sees them.
  class Locked {
   public:
    const std::vector<BoardRow>& rows() const { return table_.rows_; }
    // Overwrites every row's counters with a fresh statistics request per row, and
    // takes the library's rows when its list changed. Counters read 0 when the
    // driver does not answer in time.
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
    InstallPending();
    return work(Locked(*this));
  }

 private:
  // The library's list as it stands, with each board's statistics; with
  // `initialize`, after TmxInitializeHx. Runs on the worker.
  std::vector<BoardRow> ReadLibrary(bool initialize) const;
  void ReadStatistics(BoardRow& row) const;
  void InstallPending();  // mutex_ held

  const TmxBinding& tmx_;
  mutable std::mutex mutex_;
  std::vector<BoardRow> rows_;  // the count is rows_.size()
  std::mutex pendingMutex_;
  std::optional<std::vector<BoardRow>> pending_;  // a rebuild's rows, not installed yet
  LibraryWorker worker_;                          // last: its thread ends before the rest goes
};

}  // namespace hx::snmpagent
