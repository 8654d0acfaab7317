#include "request_dispatch.hpp"

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/shared_region.hpp"
#include "request_context.hpp"

namespace hx::driver {

using namespace devaccess;

wire::Bytes RefusalReply(std::uint32_t error, const wire::ControlRequest& request) {
  return wire::EncodeControlReply(FailCall(error), request);
}

AdmittedRequest AdmitRequest(std::span<const std::uint8_t> frame, std::size_t budget, RequestPath path) {
  using Route = AdmittedRequest::Route;
  auto refuse = [](std::uint32_t error) { return AdmittedRequest{Route::Refused, RefusalReply(error), {}, 0}; };
  AdmittedRequest admitted;
  auto decoded = wire::DecodeControlRequest(frame, budget);
  // The request names more memory than its path may hold: it fails, alone.
  if (decoded.overBudget) return refuse(kErrorNotEnoughMemory);
  if (!decoded.request) {
    if (path == RequestPath::Slot) return refuse(kErrorInvalidParameter);
    admitted.route = Route::Malformed;
    return admitted;
  }
  admitted.request = std::move(*decoded.request);
  admitted.cost = decoded.cost;
  const ControlCodeInfo* row = FindControlCode(admitted.request.code);
  const auto has = [row](ControlFlag flag) { return row != nullptr && row->Has(flag); };
  if (path == RequestPath::Slot) {
    if (has(kSocketOnly)) return refuse(kErrorInvalidFunction);
    // The answer goes back in the slot: a request whose reply could not fit it fails.
    if (wire::ReplyBound(admitted.request) > shared::kPayloadBytes) return refuse(kErrorInvalidParameter);
    admitted.route = Route::AtOnce;
    return admitted;
  }
  admitted.route = has(kAwaitsEvent) ? Route::EventWait : has(kComputes) ? Route::OnWorker : Route::AtOnce;
  return admitted;
}

wire::Bytes AnswerRequest(RequestHandler& handler, const std::shared_ptr<Session>& session,
                          wire::ControlRequest& request) {
  return wire::EncodeControlReply(handler.Handle(session, request), request);
}

}  // namespace hx::driver
