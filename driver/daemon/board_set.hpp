#pragma once
// All boards the emulated driver serves, grouped by driver family, with the events
// their state changes raise.
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "board.hpp"
#include "config.hpp"
#include "event_hub.hpp"

namespace hx::driver {

class BoardSet {
 public:
  BoardSet(const DaemonConfig& config, EventHub& events);

  const DaemonConfig& config() const { return config_; }
  EventHub& events() { return events_; }
  bool Serves(devaccess::DriverFamily family) const;

  // Boards of a family, numbered from 1 in configuration order.
  const std::vector<std::unique_ptr<Board>>& Boards(devaccess::DriverFamily family) const;
  Board* Find(devaccess::DriverFamily family, int number) const;
  Board* FindByLocation(devaccess::DriverFamily family, std::int32_t bus, std::int32_t device) const;
  // The board that runs an operation sent to instance 0: the family's boards in turn,
  // skipping failed ones (a failed board when all have failed; null when there is none).
  Board* NextBoard(devaccess::DriverFamily family);

  // Statistics summed over the family (each counter wrapping at 2^32); boardStatus is
  // 1 when any board has failed.
  devaccess::HxStatsReply Totals(devaccess::DriverFamily family) const;

  void RaiseEvent(const Board& board, std::uint32_t code);
  void SetFailed(Board& board);  // raises "board failure"
  void Reset(Board& board);      // healthy again; raises "board reset"

 private:
  DaemonConfig config_;
  EventHub& events_;
  std::vector<std::unique_ptr<Board>> families_[2];
  std::atomic<std::uint32_t> turn_[2]{};
};

}  // namespace hx::driver
