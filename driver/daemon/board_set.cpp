/*
 * Builds the boards from the configuration, finds them by number or location, and chooses one when
 * a request names none. The boards are created in the constructor and the lists do not change
 * afterwards, so the pointers handed out stay valid as long as the set. Changes of health made
 * through this class set the board's flag first and then raise the event, so a listener already
 * finds the new state.
 */
#include "board_set.hpp"

#include <algorithm>

namespace hx::driver {

using devaccess::DriverFamily;

namespace {
std::size_t Index(DriverFamily family) { return family == DriverFamily::Main ? 0 : 1; }
}  // namespace

BoardSet::BoardSet(const DaemonConfig& config, EventHub& events) : config_(config), events_(events) {
  for (const auto& board : config_.boards) {
    auto& list = families_[Index(board.family)];
    // The number is taken before the push, so each family counts from 1 on its own.
    list.push_back(std::make_unique<Board>(board, static_cast<int>(list.size()) + 1));
  }
}

bool BoardSet::Serves(DriverFamily family) const {
  return std::find(config_.families.begin(), config_.families.end(), family) != config_.families.end();
}

const std::vector<std::unique_ptr<Board>>& BoardSet::Boards(DriverFamily family) const {
  return families_[Index(family)];
}

Board* BoardSet::Find(DriverFamily family, int number) const {
  const auto& list = Boards(family);
  if (number < 1 || static_cast<std::size_t>(number) > list.size()) return nullptr;
  return list[static_cast<std::size_t>(number) - 1].get();
}

Board* BoardSet::FindByLocation(DriverFamily family, std::int32_t bus, std::int32_t device) const {
  for (const auto& board : Boards(family)) {
    if (board->config().bus == bus && board->config().device == device) return board.get();
  }
  return nullptr;
}

Board* BoardSet::NextBoard(DriverFamily family) {
  const auto& list = Boards(family);
  if (list.empty()) return nullptr;
  // The turn goes round the healthy boards only, so each takes an equal share.
  const auto healthy = static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [](const auto& board) { return !board->failed(); }));
  // The atomic step gives concurrent callers different turns.
  const std::uint32_t turn = turn_[Index(family)].fetch_add(1);
  if (healthy == 0) return list[turn % list.size()].get();
  // With boards 1, 2 and 3, board 2 failed and turn 5, healthy is 2 and skip is 1: board 1 uses up
  // the skip, board 2 is passed over and board 3 is chosen.
  std::size_t skip = turn % healthy;
  for (const auto& board : list) {
    if (board->failed()) continue;
    if (skip-- == 0) return board.get();
  }
  return list.front().get();  // a board failed meanwhile
}

devaccess::HxStatsReply BoardSet::Totals(DriverFamily family) const {
  devaccess::HxStatsReply total{};
  for (const auto& board : Boards(family)) {
    const auto stats = board->Statistics();
    const auto* in = reinterpret_cast<const std::uint32_t*>(&stats);
    auto* out = reinterpret_cast<std::uint32_t*>(&total);
    // Adds the reply word by word and leaves out the last one, boardStatus, which is combined by
    // OR below. The fields must therefore stay 32 bits wide, with boardStatus at the end.
    for (std::size_t i = 0; i + 1 < sizeof stats / 4; ++i) out[i] += in[i];
    total.boardStatus |= stats.boardStatus;
  }
  return total;
}

void BoardSet::RaiseEvent(const Board& board, std::uint32_t code) {
  events_.Raise(board.config().family, {code, board.config().bus, board.config().device});
}

void BoardSet::SetFailed(Board& board) {
  board.SetFailed(true);
  RaiseEvent(board, devaccess::kEventBoardFailure);
}

void BoardSet::Reset(Board& board) {
  board.SetFailed(false);
  RaiseEvent(board, devaccess::kEventBoardReset);
}

}  // namespace hx::driver
