#pragma once
// What the sheet's Help button says about each tab.
#include "hx/diag/sheet.hpp"

namespace hx::diag::ui {

const char* PageHelp(PageId page);

}  // namespace hx::diag::ui
