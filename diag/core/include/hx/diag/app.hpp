#pragma once
// The application object of hxdiag: builds the caption from the program's
// version, creates the sheet, makes it mainSheet and runs it. One per process.
#include <functional>
#include <string>

namespace hx::diag {

class CPSheet;

inline constexpr const char* kCaptionFormat = "Helixor SSL Accelerator Diagnostics - version %s";
inline constexpr int kAppIconResource = 170;

class CHxDiagApp {
 public:
  CHxDiagApp();
  ~CHxDiagApp();
  CHxDiagApp(const CHxDiagApp&) = delete;
  CHxDiagApp& operator=(const CHxDiagApp&) = delete;

  // The process's application object, or nullptr when none exists.
  static CHxDiagApp* Current();

  // The program's version (the project version, compiled in) and the caption.
  static std::string Version();
  static std::string Caption();

  // Program start: creates the sheet with the caption, sets mainSheet and runs the
  // sheet modally with the front end's run (CPSheet::RunModal); returns its result.
  // mainSheet is reset when the sheet is gone.
  int InitInstance(const std::function<int(CPSheet&)>& runSheet);

  int appIcon = kAppIconResource;
  CPSheet* mainSheet = nullptr;
};

}  // namespace hx::diag
