#pragma once
// The user-interface thread's waiter (platform::ThreadWaiter): while the thread awaits
// a driver call or the end of worker threads, it goes on with its events: the windows
// repaint and show what they are doing, timers fire, samples and events arrive. The
// operator's input waits until the call is done (it is not lost), and a request to
// close a window is refused meanwhile, so that no window goes away under the code
// that waits; a wait that goes on shows the busy cursor. A call costs the operator at
// most its deadline (HX_CALL_TIMEOUT_MS).
#include <QObject>

#include "hx/platform/blocking_call.hpp"

namespace hx::diag::ui {

class ResponsiveWait : public QObject, public platform::ThreadWaiter {
 public:
  // Installs itself as the calling thread's waiter, until destroyed.
  ResponsiveWait();
  ~ResponsiveWait() override;
  ResponsiveWait(const ResponsiveWait&) = delete;
  ResponsiveWait& operator=(const ResponsiveWait&) = delete;

  void WaitUntil(const std::function<bool()>& finished) override;
  void Wake() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  platform::ThreadWaiter* previous_;
  int depth_ = 0;  // waits in progress (they nest)
};

}  // namespace hx::diag::ui
