#pragma once
// Text between the pages (UTF-8 std::string) and Qt (QString).
#include <QString>
#include <string>
#include <string_view>

namespace hx::diag::ui {

inline QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToStdString(const QString& text) { return text.toStdString(); }

}  // namespace hx::diag::ui
