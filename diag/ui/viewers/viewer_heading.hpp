#pragma once
// The heading of a management data viewer ("Class HelixorDeviceInformation", ...).
class QLabel;
class QWidget;

namespace hx::diag::ui {

QLabel* MakeViewerHeading(const char* text, QWidget* parent);

}  // namespace hx::diag::ui
