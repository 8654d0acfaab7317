#pragma once
// The live viewer of the driver's HelixorDeviceEvent events (the test tools page's
// "Test WMI Events"): a subscription started on loading, and each event that arrives
// replacing the one shown. The subscription delivers on its own thread; the viewer
// hands each event to the front end's user-interface thread through `post` and shows
// it there. When the driver goes away the subscription subscribes again by itself
// once one is back; "Test WMI Events" on the open viewer subscribes again at once.
// A plain class; a front end shows it through an EventViewerView.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hx/devaccess/management_client.hpp"

namespace hx::diag::ui {

inline constexpr const char* kEventViewerHeading = "Class HelixorDeviceEvent";
inline constexpr const char* kEventQuery = "select * from HelixorDeviceEvent";
inline constexpr const char* kEventRegistrationError = "Error Registering for event";
// The fields shown for an event, labelled like the information viewer's.
inline constexpr const char* kEventInstanceLabel = "InstanceName:";
inline constexpr const char* kEventTrapCauseLabel = "hxTrapCause:";
inline constexpr const char* kEventDevNameLabel = "hxDevName:";

class EventViewerView {
 public:
  virtual ~EventViewerView() = default;
  virtual void ShowEvent(std::string_view instanceName, std::string_view trapCause, std::string_view devName) = 0;
  virtual void ShowError(std::string_view title, std::string_view text) = 0;
};

class EventViewer {
 public:
  // Runs a function on the user-interface thread, later; dropped when the front end
  // is gone.
  using Post = std::function<void(std::function<void()>)>;

  EventViewer(EventViewerView& view, Post post) : view_(view), post_(std::move(post)) {}
  ~EventViewer();  // ends the subscription before the viewer goes

  // On loading, and again on "Test WMI Events": subscribes unless events flow now; a
  // failure is shown with the title "Error Registering for event".
  bool Start();
  // Whether events flow now.
  bool subscribed() const { return subscription_ != nullptr && subscription_->streaming(); }
  // On the user-interface thread: shows the event.
  void OnEvent(const devaccess::management::EventRecord& event);
  const std::optional<devaccess::management::EventRecord>& lastEvent() const { return last_; }
  int eventsShown() const { return shown_; }

 private:
  EventViewerView& view_;
  Post post_;
  std::unique_ptr<devaccess::management::EventSubscription> subscription_;
  std::optional<devaccess::management::EventRecord> last_;
  int shown_ = 0;
};

}  // namespace hx::diag::ui
