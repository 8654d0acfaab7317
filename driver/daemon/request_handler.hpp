#pragma once
// Decodes and runs one control request from a session. Everything the request names
// is validated before anything is read or written; a request that does not fit gets
// a failed call or a failing result, never more than the capacity it promised.
#include <memory>

#include "board_set.hpp"
#include "event_hub.hpp"
#include "hx/devaccess/wire_protocol.hpp"

namespace hx::driver {

class RequestHandler {
 public:
  explicit RequestHandler(BoardSet& boards) : boards_(boards) {}
  // The reply to send back; request's output buffers hold what the driver wrote. It
  // runs the handler of the code's row (a table indexed like kControlCodes). Event
  // waits are not answered here: the server starts them on the event hub.
  devaccess::wire::ControlReply Handle(const std::shared_ptr<Session>& session,
                                       devaccess::wire::ControlRequest& request);

 private:
  BoardSet& boards_;
};

}  // namespace hx::driver
