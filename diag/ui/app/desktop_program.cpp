/*
 * Brings up the Qt application, then hands the program object a callback that shows its property
 * sheet as a modal dialog. The dialog's result goes back to the program object, not into the exit
 * code.
 */
#include "app/desktop_program.hpp"

#include <QApplication>

#include "hx/diag/app.hpp"
#include "sheet/app_icon.hpp"
#include "sheet/sheet_dialog.hpp"
#include "widgets/qt_text.hpp"

namespace hx::diag::ui {

int RunDesktopProgram(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("hxdiag"));
  QApplication::setApplicationVersion(ToQString(CHxDiagApp::Version()));
  QApplication::setWindowIcon(AppIcon());

  CHxDiagApp app;
  app.InitInstance([](CPSheet& sheet) {
    SheetDialog dialog(sheet);
    return dialog.exec();
  });
  // The program ends with the sheet, whichever button closed it.
  return 0;
}

}  // namespace hx::diag::ui
