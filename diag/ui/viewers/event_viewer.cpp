#include "viewers/event_viewer.hpp"

namespace hx::diag::ui {

namespace mgmt = devaccess::management;

EventViewer::~EventViewer() { subscription_.reset(); }

bool EventViewer::Start() {
  if (subscription_) return true;
  std::string error;
  subscription_ = mgmt::EventSubscription::Start(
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
