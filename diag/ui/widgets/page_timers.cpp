/*
 * Keeps one QTimer per id, made on the first Start and reused later, so starting an active id
 * restarts it.
 */
#include "widgets/page_timers.hpp"

#include <QTimer>

namespace hx::diag::ui {

// The timers are children of owner_, which must still exist here.
PageTimers::~PageTimers() {
  for (QTimer* timer : timers_) timer->stop();
}

void PageTimers::Start(int id, int periodMs) {
  QTimer*& timer = timers_[id];
  if (timer == nullptr) {
    timer = new QTimer(owner_);
    QObject::connect(timer, &QTimer::timeout, owner_, [this, id] { onTimer_(id); });
  }
  timer->start(periodMs);
}

void PageTimers::Stop(int id) {
  if (QTimer* timer = timers_.value(id)) timer->stop();
}

bool PageTimers::IsActive(int id) const {
  const QTimer* timer = timers_.value(id);
  return timer != nullptr && timer->isActive();
}

}  // namespace hx::diag::ui
