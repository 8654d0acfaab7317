#include "request_handler.hpp"

#include <cstring>

#include "hx/devaccess/control_codes.hpp"
#include "hx/engines/self_test.hpp"
#include "request_context.hpp"

namespace hx::driver {

using namespace devaccess;

namespace {

// A call that succeeded with no record to return.
wire::ControlReply Succeeded() {
  wire::ControlReply reply;
  reply.ok = true;
  return reply;
}

// The board a query addresses: a numbered instance's own board; on instance 0 the
// board whose number (1 to the count) the 4-byte input gives.
Board* QueryBoard(BoardSet& boards, const Session& session, const wire::ControlRequest& request) {
  if (session.instance != 0) return boards.Find(session.family, session.instance);
  // On instance 0 an input that is not exactly 4 bytes names no board, and Handle answers the null
  // with an invalid parameter error.
  if (request.record.size() != 4) return nullptr;
  return boards.Find(session.family, static_cast<int>(wire::Get32(request.record, 0)));
}

// The boards a self test or reset acts on: the instance's own, or all of the family.
std::vector<Board*> TargetBoards(BoardSet& boards, const Session& session) {
  std::vector<Board*> targets;
  if (session.instance != 0) {
    if (Board* board = boards.Find(session.family, session.instance)) targets.push_back(board);
  } else {
    for (const auto& board : boards.Boards(session.family)) targets.push_back(board.get());
  }
  return targets;
}

// Runs a self test or reset on every board the session addresses. The reply passes
// when each board did, and otherwise carries the first board's failure. `action`
// answers the failure of one board, if any.
template <typename Action>
wire::ControlReply OnEveryTarget(BoardSet& boards, const Session& session, const wire::ControlRequest& request,
                                 Action action) {
  // Checked before any board is touched, so that nothing is tested or reset for a caller without
  // room for the result.
  if (request.outputSize < kHxResultSize) return FailCall(kErrorInsufficientBuffer);
  auto targets = TargetBoards(boards, session);
  if (targets.empty()) return FailCall(kErrorGenFailure);
  Elapsed elapsed;
  std::optional<HxResult> failure;
  for (Board* board : targets) {
    const Fault fault = board->TakeFault(false, request.code);
    // A refusal ends the whole call at once: boards earlier in the list have had their action,
    // later ones have not.
    if (fault == Fault::Refuse) return FailCall(kErrorGenFailure);
    const std::optional<Failure> failed = action(*board, fault);
    // The loop goes on after a failure. With three boards of which the second and third fail, all
    // three run and the second's failure is the one returned.
    if (failed && !failure) failure = FailureResult(*failed, 0);
  }
  if (failure) return ResultReply(request, *failure);
  HxResult result{};
  result.result = kResultPassed;
  result.elapsed = elapsed.Nanoseconds();
  return ResultReply(request, result);
}

wire::ControlReply SelfTest(BoardSet& boards, const Session& session, const wire::ControlRequest& request) {
  return OnEveryTarget(boards, session, request, [&](Board& board, Fault fault) -> std::optional<Failure> {
    // The order matters: the engines' test runs only for a board that is neither marked failed nor
    // due an injected failure. Whatever the cause, the failure is counted and announced as an
    // event.
    if (!board.failed() && fault != Fault::FailResult && engines::RunSelfTest()) return std::nullopt;
    board.Count(Board::SelfTestErrs);
    boards.RaiseEvent(board, kEventSelfTestFailed);
    return board.failed() ? Failure::BoardFailed : Failure::Injected;
  });
}

wire::ControlReply Reset(BoardSet& boards, const Session& session, const wire::ControlRequest& request) {
  return OnEveryTarget(boards, session, request, [&](Board& board, Fault fault) -> std::optional<Failure> {
    if (fault == Fault::FailResult) return Failure::Injected;
    // The board's failed state is not consulted, so a failed board is reset like a working one.
    boards.Reset(board);
    return std::nullopt;
  });
}

wire::ControlReply Statistics(BoardSet& boards, const Session& session, const wire::ControlRequest& request) {
  const auto& rec = request.record;
  HxStatsReply stats{};
  // The input has two forms: a 4-byte zero asks for the family's totals, and a record of
  // kHxStatsQuerySize holds two numbers that locate one board. A 4-byte value other than zero fits
  // neither and is rejected.
  if (rec.size() == 4 && wire::Get32(rec, 0) == 0) {
    for (const auto& board : boards.Boards(session.family)) {
      // Looks at the pending fault first and calls TakeFault on the refusing board alone, so a
      // totals query leaves the other boards' faults in place.
      if (board->PendingFault(request.code) == Fault::Refuse) {
        board->TakeFault(true, request.code);
        return FailCall(kErrorGenFailure);
      }
    }
    stats = boards.Totals(session.family);
  } else if (rec.size() == kHxStatsQuerySize) {
    Board* board = boards.FindByLocation(session.family, static_cast<std::int32_t>(wire::Get32(rec, 0)),
                                         static_cast<std::int32_t>(wire::Get32(rec, 4)));
    if (!board) return FailCall(kErrorInvalidParameter);
    if (board->TakeFault(true, request.code) == Fault::Refuse) return FailCall(kErrorGenFailure);
    stats = board->Statistics();
  } else {
    return FailCall(kErrorInvalidParameter);
  }
  return RecordReply(request, stats);
}

// A query of one board's record: the board the session addresses answers `Answer`'s
// record of it.
template <typename Answer>
wire::ControlReply QueryRecord(BoardSet& boards, const Session& session, const wire::ControlRequest& request,
                               Answer answer) {
  Board* board = QueryBoard(boards, session, request);
  if (!board) return FailCall(kErrorInvalidParameter);
  if (board->TakeFault(true, request.code) == Fault::Refuse) return FailCall(kErrorGenFailure);
  return RecordReply(request, answer(*board));
}

wire::ControlReply DeviceInfo(BoardSet& boards, const Session& session, const wire::ControlRequest& request) {
  return QueryRecord(boards, session, request, [](const Board& board) {
    HxDeviceInfo info{};
    info.deviceType = board.config().type;
    return info;
  });
}

wire::ControlReply Location(BoardSet& boards, const Session& session, const wire::ControlRequest& request) {
  return QueryRecord(boards, session, request, [](const Board& board) {
    HxLocation location{};
    location.bus = board.config().bus;
    location.device = board.config().device;
    return location;
  });
}

wire::ControlReply PciConfig(BoardSet& boards, const Session& session, const wire::ControlRequest& request) {
  return QueryRecord(boards, session, request, [](const Board& board) { return board.config().pci; });
}

wire::ControlReply BoardCount(BoardSet& boards, const Session& session, const wire::ControlRequest& request) {
  const auto count = static_cast<std::uint32_t>(boards.Boards(session.family).size());
  return RecordReply(request, count);
}

wire::ControlReply SimulateFailure(BoardSet& boards, const Session& session, const wire::ControlRequest& request) {
  auto targets = TargetBoards(boards, session);
  if (targets.empty()) return FailCall(kErrorGenFailure);
  for (Board* board : targets) {
    if (board->TakeFault(true, request.code) == Fault::Refuse) return FailCall(kErrorGenFailure);
    boards.SetFailed(*board);
  }
  return Succeeded();
}

// The handlers' common form. Most need only the session; a cancel ends its waits.
using Handler = wire::ControlReply (*)(BoardSet&, const std::shared_ptr<Session>&, wire::ControlRequest&);

template <auto OfSession>
wire::ControlReply BySession(BoardSet& boards, const std::shared_ptr<Session>& session, wire::ControlRequest& request) {
  return OfSession(boards, *session, request);
}

wire::ControlReply CancelEvent(BoardSet& boards, const std::shared_ptr<Session>& session, wire::ControlRequest&) {
  boards.events().Cancel(session);
  return Succeeded();
}

// The server starts every event wait on the event hub (kAwaitsEvent); none reaches here.
wire::ControlReply EventWaitElsewhere(BoardSet&, const std::shared_ptr<Session>&, wire::ControlRequest&) {
  return FailCall(kErrorInvalidFunction);
}

struct HandlerRow {
  std::uint32_t code;
  Handler handler;
};

// The driver's dispatch table, row for row the codes' table (kControlCodes). A row
// left out is all zeros, so its code differs from the table's and the build stops.
// (The handler is not compared with null: GCC does not take a function's address as
// a constant under the sanitizers.)
constexpr std::array<HandlerRow, kControlCodeCount> kHandlers = {{
    {IOCTL_HX_CRYPTO_REQUEST, BySession<HandleCryptoRequest>},
    {IOCTL_HX_KEY_REQUEST, BySession<HandleKeyRequest>},
    {IOCTL_HX_SELF_TEST, BySession<SelfTest>},
    {IOCTL_HX_GET_DEVICE_INFO, BySession<DeviceInfo>},
    {IOCTL_HX_RNG_GENERATE, BySession<HandleRngRequest>},
    {IOCTL_HX_MATH_REQUEST, BySession<HandleMathRequest>},
    {IOCTL_HX_GET_STATISTICS, BySession<Statistics>},
    {IOCTL_HX_RESET, BySession<Reset>},
    {IOCTL_HX_GET_PCI_CONFIG, BySession<PciConfig>},
    {IOCTL_HX_PACKET_REQUEST, BySession<HandlePacketRequest>},
    {IOCTL_HX_PACKET_SETUP, BySession<HandlePacketSetup>},
    {IOCTL_HX_GET_LOCATION, BySession<Location>},
    {IOCTL_HX_GET_BOARD_COUNT, BySession<BoardCount>},
    {IOCTL_HX_WAIT_EVENT, EventWaitElsewhere},
    {IOCTL_HX_CANCEL_EVENT, CancelEvent},
    {IOCTL_HX_SIMULATE_FAILURE, BySession<SimulateFailure>},
}};

static_assert(
    [] {
      for (std::size_t i = 0; i < kControlCodeCount; ++i)
        if (kHandlers[i].code != kControlCodes[i].code) return false;
      return true;
    }(),
    "every control code has its handler, in the row of its code");

}  // namespace

wire::ControlReply RequestHandler::Handle(const std::shared_ptr<Session>& session, wire::ControlRequest& request) {
  const std::size_t row = ControlCodeIndex(request.code);
  if (row == kControlCodeCount) return FailCall(kErrorInvalidFunction);
  // A record with pointers is at least its documented size.
  if (request.record.size() < kControlCodes[row].recordSize) return FailCall(kErrorInvalidParameter);
  return kHandlers[row].handler(boards_, session, request);
}

}  // namespace hx::driver
