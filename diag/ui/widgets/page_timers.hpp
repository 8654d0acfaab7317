#pragma once
// The timers a page asks its view for (StartTimer/StopTimer with an id and a period):
// Qt timers on the user-interface thread that call the page back with their id.
#include <QMap>
#include <QObject>
#include <functional>

class QTimer;

namespace hx::diag::ui {

class PageTimers {
 public:
  // onTimer(id) runs on owner's thread each time timer `id` fires.
  PageTimers(QObject* owner, std::function<void(int)> onTimer) : owner_(owner), onTimer_(std::move(onTimer)) {}
  ~PageTimers();

  void Start(int id, int periodMs);
  void Stop(int id);
  bool IsActive(int id) const;

 private:
  QObject* owner_;
  std::function<void(int)> onTimer_;
  QMap<int, QTimer*> timers_;
};

}  // namespace hx::diag::ui
