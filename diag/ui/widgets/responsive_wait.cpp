/*
 * Keeps a thread's events flowing while it waits, by running an event loop until the caller's
 * condition holds. The condition is tested again after each batch of events, so whoever makes it
 * true from another thread must call Wake to end a sleeping loop.
 */
#include "widgets/responsive_wait.hpp"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>

namespace hx::diag::ui {

ResponsiveWait::ResponsiveWait() : previous_(platform::CurrentThreadWaiter()) { platform::SetThreadWaiter(this); }

// Puts the earlier waiter back, so nested instances must be destroyed in reverse order.
ResponsiveWait::~ResponsiveWait() { platform::SetThreadWaiter(previous_); }

void ResponsiveWait::WaitUntil(const std::function<bool()>& finished) {
  struct Depth {
    ResponsiveWait& wait;
    explicit Depth(ResponsiveWait& w) : wait(w) {
      // Only the outermost wait installs the filter and cursor.
      if (wait.depth_++ > 0) return;
      qApp->installEventFilter(&wait);
      QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    ~Depth() {
      if (--wait.depth_ > 0) return;
      QApplication::restoreOverrideCursor();
      qApp->removeEventFilter(&wait);
    }
  } depth(*this);
  QEventLoop loop;
  while (!finished()) loop.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

void ResponsiveWait::Wake() {
  // Any event ends the loop's wait for more; this one does nothing else.
  QMetaObject::invokeMethod(
      this, [] {}, Qt::QueuedConnection);
}

bool ResponsiveWait::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && watched->isWidgetType()) {
    event->ignore();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace hx::diag::ui
