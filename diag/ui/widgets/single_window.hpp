#pragma once
// Windows a page opens at most once at a time: the open one is brought to the front,
// otherwise a new one is made, deleted again when it closes.
#include <QPointer>
#include <QWidget>
#include <functional>

namespace hx::diag::ui {

// Shows `window`, making it with `create` when none is open; `opened` runs once a new
// window is up.
template <typename Window>
Window* ShowSingleWindow(QPointer<Window>& window, const std::function<Window*()>& create,
                         const std::function<void(Window*)>& opened = {}) {
  const bool fresh = window.isNull();
  if (fresh) {
    window = create();
    window->setAttribute(Qt::WA_DeleteOnClose);
  }
  window->show();
  window->raise();
  window->activateWindow();
  if (fresh && opened) opened(window);
  return window;
}

}  // namespace hx::diag::ui
