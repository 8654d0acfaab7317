// The sheet and its board test page: the tab set with and without the "TestTools"
// setting; start-up against a private hxboardd filling the tree and the log; a Self
// Test click; the continuous test started and stopped by clicks, the tree locked
// meanwhile, and ended by the poll timer when a board fails.
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <memory>

#include "hx/diag/diag_page.hpp"
#include "pages/diag_page_widget.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_daemon.hpp"
#include "ui_test_support.hpp"
#include "widgets/device_tree.hpp"
#include "widgets/log_list.hpp"

namespace hx::diag::ui::testing {

namespace {

QStringList ToQStringList(const std::vector<std::string>& lines) {
  QStringList list;
  for (const auto& line : lines) list.append(QString::fromStdString(line));
  return list;
}

// Matches a log line that ends in a time, such as "Self test successful ... 14:05:09". The text is
// escaped so that its punctuation is taken literally, and the anchors refuse anything before or
// after.
QRegularExpression TimeStamped(const QString& text) {
  return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(text) +
                            QStringLiteral(" \\.\\.\\. \\d\\d:\\d\\d:\\d\\d$"));
}

}  // namespace

// Qt Test runs each private slot as a test, with init before it and cleanup after it, so every
// test gets its own registry and daemon and leaves no state to the next.
class SheetTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    registry_ = std::make_unique<hx::testing::TestRegistry>();
    noLibraries_ = std::make_unique<platform::testing::TempDir>();
    // Points the library folder at a fresh temporary directory for the length of the test. This is
    // done before the daemon is created, so the daemon starts with the variable in place.
    libDir_ = std::make_unique<platform::testing::ScopedEnv>("HX_LIB_DIR", noLibraries_->path().string());
    daemon_ = std::make_unique<hx::testing::TestDaemon>();  // an HX600 at bus 2 dev 11, an HX610 in slot 4
  }

  // Undoes init in reverse: the daemon goes while its surroundings still exist, and the variable
  // is restored before the folder it names is removed.
  void cleanup() {
    daemon_.reset();
    libDir_.reset();
    noLibraries_.reset();
    registry_.reset();
  }

  // The order of the two halves matters: the registry from init starts without the setting, and
  // once it is written the second sheet must show the two extra tabs and the file tests button.
  void tabsFollowTheTestToolsSetting() {
    WithSheet([](SheetDialog& sheet) {
      QCOMPARE(sheet.TabCaptions(), QStringList({"Helixor Device Board Test", "System Monitor"}));
      QCOMPARE(sheet.windowTitle(), QString::fromStdString(CHxDiagApp::Caption()));
      QVERIFY(!sheet.windowIcon().isNull());
      QVERIFY(sheet.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
      QVERIFY(sheet.isSizeGripEnabled());
      QVERIFY(sheet.buttons()->button(QDialogButtonBox::Help) != nullptr);
      QVERIFY(sheet.buttons()->button(QDialogButtonBox::Apply) == nullptr);
      QVERIFY(sheet.diagPage()->fileTestsButton() == nullptr);
    });
    SetTestToolsSetting();
    WithSheet([](SheetDialog& sheet) {
      QCOMPARE(sheet.TabCaptions(),
               QStringList({"Helixor Device Board Test", "Test Tools", "System Monitor", "Throughput"}));
      QVERIFY(sheet.diagPage()->fileTestsButton() != nullptr);
    });
  }

  void startUpFillsTheTreeAndTheLog() {
    WithSheet([](SheetDialog& sheet) {
      DiagPageWidget* page = sheet.diagPage();
      QCOMPARE(sheet.tabs()->currentWidget(), page);
      DeviceTree* tree = page->tree();
      QCOMPARE(tree->topLevelItemCount(), 1);
      QTreeWidgetItem* root = tree->topLevelItem(0);
      QCOMPARE(root->text(0), QStringLiteral("Helixor Devices"));
      QCOMPARE(root->childCount(), 2);
      QCOMPARE(root->child(0)->text(0), QStringLiteral("HX600 bus 2 dev 11"));
      QCOMPARE(root->child(1)->text(0), QStringLiteral("HX610 slot 4"));
      // -1 means that nothing is selected: start-up fills the tree but leaves the choice to the
      // operator.
      QCOMPARE(tree->SelectedItem(), -1);

      // The list shows the page's log, newest lines in view, its horizontal range
      // at the widest line.
      LogList* log = page->log();
      QCOMPARE(log->lines(), ToQStringList(page->page().logLines()));
      QVERIFY(log->lines().first().startsWith(QStringLiteral("Helixor driver version: ")));
      QVERIFY(log->lines().contains(QStringLiteral("Helixor device in bus 2 dev 11 PCI config regs:")));
      QVERIFY(log->lines().contains(QStringLiteral("Connected to HX600 in bus 2 dev 11")));
      QCOMPARE(log->lines().last(), QStringLiteral("Connected to HX610 in slot 4"));
      // The log must be longer than the view, or the scroll check below would prove nothing. With
      // 30 lines and 12 visible, for example, the top line must have index 18.
      QVERIFY(log->count() > log->VisibleLines());
      QCOMPARE(log->TopIndex(), log->count() - log->VisibleLines());
      int widest = 0;
      // The width is measured again here line by line, so the page's own figure and the list's
      // extent are both checked against an independent result.
      for (const QString& line : log->lines()) widest = std::max(widest, log->LineWidth(line));
      QCOMPARE(page->page().widestLine(), widest);
      QCOMPARE(log->horizontalExtent(), widest);
      // The bar covers only the part of the widest line that does not fit; when it all fits, the
      // difference is negative and the maximum is 0.
      QCOMPARE(log->horizontalScrollBar()->maximum(), std::max(0, widest - log->viewport()->width()));

      for (DiagControl id :
           {DiagControl::SelfTest, DiagControl::ContinuousTest, DiagControl::Reset, DiagControl::SaveLog}) {
        QVERIFY(page->button(id)->isEnabled());
      }
    });
  }

  void selfTestClickLogsItsLine() {
    WithSheet([](SheetDialog& sheet) {
      DiagPageWidget* page = sheet.diagPage();
      const int before = page->log()->count();
      QTest::mouseClick(page->button(DiagControl::SelfTest), Qt::LeftButton);
      // Exactly one line may be added, so a self test that logged twice would fail here.
      QCOMPARE(page->log()->count(), before + 1);
      QVERIFY(TimeStamped(QStringLiteral("Self test successful")).match(page->log()->lines().last()).hasMatch());
      QCOMPARE(page->log()->lines(), ToQStringList(page->page().logLines()));
    });
  }

  void continuousTestByClicksWithTheTreeLocked() {
    WithSheet([this](SheetDialog& sheet) {
      DiagPageWidget* page = sheet.diagPage();
      QPushButton* continuous = page->button(DiagControl::ContinuousTest);
      QPushButton* selfTest = page->button(DiagControl::SelfTest);
      QPushButton* reset = page->button(DiagControl::Reset);
      DeviceTree* tree = page->tree();
      QTreeWidgetItem* firstBoard = tree->topLevelItem(0)->child(0);
      // Bound once and read again after each step below, so this relies on lines() giving access
      // to the live list; a copy would still show the state before the first click.
      const auto& lines = page->log()->lines();

      QTest::mouseClick(continuous, Qt::LeftButton);
      QVERIFY(page->page().testRunning());
      QCOMPARE(continuous->text(), QStringLiteral("Stop Test"));
      QVERIFY(!selfTest->isEnabled());
      QVERIFY(!reset->isEnabled());
      // Starting logs two lines, the one with the time and then "Testing...", so the first of them
      // is second from the end. Stopping follows the same pattern with the verdict last.
      QVERIFY(TimeStamped(QStringLiteral("Starting continuous test")).match(lines[lines.size() - 2]).hasMatch());
      QCOMPARE(lines.last(), QStringLiteral("Testing..."));

      // The tree refuses clicks and keys while the test runs.
      ClickItem(tree, firstBoard);
      tree->setFocus();
      QTest::keyClick(tree, Qt::Key_Down);
      // Neither the click nor the key may change the selection or add a line to the log.
      QCOMPARE(tree->SelectedItem(), -1);
      QCOMPARE(lines.last(), QStringLiteral("Testing..."));

      // Several polls pass on the interface thread while the workers keep the boards busy.
      const unsigned long keyOpsBefore = daemon_->Stats()[4];
      QTest::qWait(2500);
      QVERIFY(page->page().testRunning());
      QVERIFY(daemon_->Stats()[4] > keyOpsBefore);

      QTest::mouseClick(continuous, Qt::LeftButton);
      QVERIFY(!page->page().testRunning());
      QVERIFY(TimeStamped(QStringLiteral("Stopped continuous test")).match(lines[lines.size() - 2]).hasMatch());
      QCOMPARE(lines.last(), QStringLiteral("Continuous test passed"));
      QCOMPARE(continuous->text(), QStringLiteral("Continuous Test"));
      QVERIFY(selfTest->isEnabled());
      QVERIFY(reset->isEnabled());

      // Unlocked again: a click selects the board.
      ClickItem(tree, firstBoard);
      // The same click that was refused during the test now takes effect, which shows that the
      // lock was lifted and that the click itself is sound.
      QCOMPARE(tree->SelectedItem(), 1);
      QCOMPARE(lines.last(), QStringLiteral("Select Helixor device in bus 2 dev 11 for testing"));

      // A board that fails ends the test by itself at a poll.
      QTest::mouseClick(continuous, Qt::LeftButton);
      QVERIFY(page->page().testRunning());
      daemon_->Command({"inject", "1", "fail-result"});
      // No click follows the injected failure, so the page has to notice it by itself. The macro
      // keeps events running, and with them the page's timer, and goes on as soon as the caption
      // changes, or fails after 20 seconds.
      QTRY_COMPARE_WITH_TIMEOUT(continuous->text(), QStringLiteral("Continuous Test"), 20000);
      QCOMPARE(lines.last(), QStringLiteral("Continuous test failed"));
      // Searched for in the whole log, since its place among the other lines is not fixed.
      QVERIFY(lines.contains(QStringLiteral("Self test failed")));
      QVERIFY(selfTest->isEnabled());
    });
  }

 private:
  // Members are destroyed in reverse order of declaration, so the daemon would go first here too,
  // as in cleanup. Keep the two orders in step.
  std::unique_ptr<hx::testing::TestRegistry> registry_;
  std::unique_ptr<platform::testing::TempDir> noLibraries_;
  std::unique_ptr<platform::testing::ScopedEnv> libDir_;
  std::unique_ptr<hx::testing::TestDaemon> daemon_;
};

}  // namespace hx::diag::ui::testing

// The moc file included below carries the meta-object code of SheetTest. It is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
HX_UI_TEST_MAIN(hx::diag::ui::testing::SheetTest)
#include "sheet_test.moc"
