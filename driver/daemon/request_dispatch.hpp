#pragma once
// The one way a control request is taken in, by whichever path it came: decoded
// within the memory its path allows, refused where its path does not carry it, and
// routed by its code's row (kControlCodes) to where its handler runs. The socket
// and the shared region differ only where a client sees it: a socket closes on a
// frame that is no request, a slot answers it; a slot refuses the codes it never
// carries and the requests whose reply could not fit it; a slot's request already
// runs on a worker.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "hx/devaccess/wire_protocol.hpp"
#include "request_handler.hpp"

namespace hx::driver {

enum class RequestPath {
  Socket,  // a frame of a device connection, read on the event loop
  Slot,    // the copy of a shared-region slot, read on a worker
};

struct AdmittedRequest {
  enum class Route {
    Refused,    // answered with `refusal` alone
    Malformed,  // no request (only on the socket: its connection ends)
    AtOnce,     // the handler runs where the request was read
    OnWorker,   // the handler computes (kComputes): it runs on a worker
    EventWait,  // the server starts it on the event hub (kAwaitsEvent)
  };
  Route route = Route::Refused;
  devaccess::wire::Bytes refusal;
  devaccess::wire::ControlRequest request;
  std::size_t cost = 0;  // memory the decoded request and its reply hold
};

// Decodes `frame` within `budget` bytes and decides its route.
AdmittedRequest AdmitRequest(std::span<const std::uint8_t> frame, std::size_t budget, RequestPath path);

// Runs the request's handler and encodes its reply for the client.
devaccess::wire::Bytes AnswerRequest(RequestHandler& handler, const std::shared_ptr<Session>& session,
                                     devaccess::wire::ControlRequest& request);

// A failed call's reply, for a request that is refused before any handler.
devaccess::wire::Bytes RefusalReply(std::uint32_t error, const devaccess::wire::ControlRequest& request = {});

}  // namespace hx::driver
