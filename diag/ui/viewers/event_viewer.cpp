/*
 * Subscribes to the driver's events and passes each one from the delivery callback through post_
 * to OnEvent, which keeps it, counts it and gives the view its text.
 */
#include "viewers/event_viewer.hpp"

namespace hx::diag::ui {

namespace mgmt = devaccess::management;

EventViewer::~EventViewer() { subscription_.reset(); }

bool EventViewer::Start() {
  if (subscribed()) return true;
  subscription_.reset();  // one that waits for the driver to come back subscribes now instead
  std::string error;
  subscription_ = mgmt::EventSubscription::StartRenewing(
      [this](const mgmt::EventRecord& event) { post_([this, event] { OnEvent(event); }); }, &error);
  if (!subscription_) view_.ShowError(kEventRegistrationError, error);
  return subscription_ != nullptr;
}

void EventViewer::OnEvent(const mgmt::EventRecord& event) {
  last_ = event;
  ++shown_;
  view_.ShowEvent(event.instanceName, std::to_string(event.trapCause), event.devName);
}

}  // namespace hx::diag::ui
