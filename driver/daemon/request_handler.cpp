/*
 * Carries out one decoded control request and returns its reply. Handle switches on the request
 * code: crypto, key, random, math and packet codes go to handlers declared elsewhere, the rest are
 * done here on boards looked up by the session's family and instance. Most of the paths here first
 * ask the board for a planned fault, which can refuse the call. Self test and reset share
 * OnEveryTarget, which supplies the size check, the loop over the boards and the merged result.
 */
#include "request_handler.hpp"

#include <cstring>

#include "hx/devaccess/control_codes.hpp"
#include "hx/engines/self_test.hpp"
#include "request_context.hpp"

namespace hx::driver {

using namespace devaccess;

namespace {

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

}  // namespace

// Server::OnRequest asks this to choose between a worker and the event loop. A code missing from
// the list is handled on the loop, where a long computation would hold up the other connections.
bool RequestHandler::Computes(std::uint32_t code) {
  switch (code) {
    case IOCTL_HX_CRYPTO_REQUEST:
    case IOCTL_HX_KEY_REQUEST:
    case IOCTL_HX_RNG_GENERATE:
    case IOCTL_HX_MATH_REQUEST:
    case IOCTL_HX_PACKET_REQUEST:
    case IOCTL_HX_PACKET_SETUP:
    case IOCTL_HX_SELF_TEST: return true;
    default: return false;
  }
}

// The session comes as a shared pointer because cancelling hands it to the event hub; the other
// cases need just a reference.
wire::ControlReply RequestHandler::Handle(const std::shared_ptr<Session>& session, wire::ControlRequest& request) {
  const Session& s = *session;
  switch (request.code) {
    case IOCTL_HX_CRYPTO_REQUEST: return HandleCryptoRequest(boards_, s, request);
    case IOCTL_HX_KEY_REQUEST: return HandleKeyRequest(boards_, s, request);
    case IOCTL_HX_RNG_GENERATE: return HandleRngRequest(boards_, s, request);
    case IOCTL_HX_MATH_REQUEST: return HandleMathRequest(boards_, s, request);
    case IOCTL_HX_PACKET_REQUEST: return HandlePacketRequest(boards_, s, request);
    case IOCTL_HX_PACKET_SETUP: return HandlePacketSetup(boards_, s, request);
    case IOCTL_HX_SELF_TEST: return SelfTest(boards_, s, request);
    case IOCTL_HX_RESET: return Reset(boards_, s, request);
    case IOCTL_HX_GET_STATISTICS: return Statistics(boards_, s, request);
    case IOCTL_HX_GET_DEVICE_INFO:
    case IOCTL_HX_GET_LOCATION:
    case IOCTL_HX_GET_PCI_CONFIG: {
      Board* board = QueryBoard(boards_, s, request);
      if (!board) return FailCall(kErrorInvalidParameter);
      // One fault check serves all three queries, and request.code tells TakeFault which of them
      // is being made.
      if (board->TakeFault(true, request.code) == Fault::Refuse) return FailCall(kErrorGenFailure);
      if (request.code == IOCTL_HX_GET_DEVICE_INFO) {
        HxDeviceInfo info{};
        info.deviceType = board->config().type;
        return RecordReply(request, info);
      }
      if (request.code == IOCTL_HX_GET_LOCATION) {
        HxLocation location{};
        location.bus = board->config().bus;
        location.device = board->config().device;
        return RecordReply(request, location);
      }
      return RecordReply(request, board->config().pci);
    }
    case IOCTL_HX_GET_BOARD_COUNT: {
      // Counts the whole family, whichever instance the session opened.
      const auto count = static_cast<std::uint32_t>(boards_.Boards(s.family).size());
      return RecordReply(request, count);
    }
    case IOCTL_HX_CANCEL_EVENT: {
      boards_.events().Cancel(session);
      wire::ControlReply reply;
      // The call succeeds whether or not a wait was there to cancel.
      reply.ok = true;
      return reply;
    }
    case IOCTL_HX_SIMULATE_FAILURE: {
      auto targets = TargetBoards(boards_, s);
      if (targets.empty()) return FailCall(kErrorGenFailure);
      for (Board* board : targets) {
        // Boards are marked one by one, so a refusal by a later board leaves the earlier ones
        // marked as failed.
        if (board->TakeFault(true, request.code) == Fault::Refuse) return FailCall(kErrorGenFailure);
        boards_.SetFailed(*board);
      }
      wire::ControlReply reply;
      reply.ok = true;
      return reply;
    }
    default: return FailCall(kErrorInvalidFunction);
  }
}

}  // namespace hx::driver
