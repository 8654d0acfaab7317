/*
 * Holds a process-wide pointer to the first live application object, which that object clears when
 * destroyed. The sheet lives on InitInstance's stack, with its caption built from the version, so
 * mainSheet is set just while RunModal runs.
 */
#include "hx/diag/app.hpp"

#include "hx/diag/log_format.hpp"
#include "hx/diag/sheet.hpp"

#ifndef HX_VERSION_STRING
#define HX_VERSION_STRING ""
#endif

namespace hx::diag {

namespace {
CHxDiagApp* gCurrent = nullptr;
}

CHxDiagApp::CHxDiagApp() {
  if (gCurrent == nullptr) gCurrent = this;
}

CHxDiagApp::~CHxDiagApp() {
  if (gCurrent == this) gCurrent = nullptr;
}

CHxDiagApp* CHxDiagApp::Current() { return gCurrent; }

std::string CHxDiagApp::Version() { return HX_VERSION_STRING; }

std::string CHxDiagApp::Caption() { return Format(kCaptionFormat, Version().c_str()); }

int CHxDiagApp::InitInstance(const std::function<int(CPSheet&)>& runSheet) {
  CPSheet sheet(Caption());
  mainSheet = &sheet;
  const int result = sheet.RunModal(runSheet);
  mainSheet = nullptr;
  return result;
}

}  // namespace hx::diag
