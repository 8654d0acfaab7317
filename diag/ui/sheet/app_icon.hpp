#pragma once
// The program's icon (resource 170): a Helixor processor with a key, drawn for this
// program in the sizes a desktop asks for.
#include <QIcon>

namespace hx::diag::ui {

QIcon AppIcon();

}  // namespace hx::diag::ui
