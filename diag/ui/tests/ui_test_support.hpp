#pragma once
// Shared pieces of the desktop program's tests: the sheet run as hxdiag runs it,
// inside the application object, and the test programs' main on the offscreen platform.
#include <QApplication>
#include <QTest>
#include <QTreeWidget>
#include <functional>

#include "hx/diag/app.hpp"
#include "hx/diag/sheet.hpp"
#include "hx/platform/registry.hpp"
#include "sheet/sheet_dialog.hpp"

namespace hx::diag::ui::testing {

// Runs `body` with the sheet shown, as the desktop program does until the operator
// closes it; the sheet closes afterwards.
inline void ShowSheet(CPSheet& sheet, const std::function<void(SheetDialog&)>& body) {
  SheetDialog dialog(sheet);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  body(dialog);
  dialog.reject();
}

inline void WithSheet(const std::function<void(SheetDialog&)>& body) {
  CHxDiagApp app;
  app.InitInstance([&](CPSheet& sheet) {
    ShowSheet(sheet, body);
    return 0;
  });
}

// The "TestTools" setting that shows the test tools page.
inline void SetTestToolsSetting() {
  QVERIFY(platform::RegSetValue(platform::Hive::CurrentUser, kSettingsKey, kTestToolsValue,
                                platform::RegValue::String("")));
}

// A click on a tree item, where the user would click.
inline void ClickItem(QTreeWidget* tree, QTreeWidgetItem* item) {
  tree->scrollToItem(item);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

}  // namespace hx::diag::ui::testing

// main() of a test program: the offscreen platform unless another is chosen.
#define HX_UI_TEST_MAIN(TestClass)                                                               \
  int main(int argc, char** argv) {                                                              \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
    QApplication application(argc, argv);                                                        \
    TestClass test;                                                                              \
    return QTest::qExec(&test, argc, argv);                                                      \
  }
