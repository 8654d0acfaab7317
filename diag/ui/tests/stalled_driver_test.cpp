// The desktop program with a driver that stops answering (SIGSTOP): what the operator
// does costs at most the call deadline, and the window goes on meanwhile: it
// repaints, shows what it is doing ("Stopping Test..."), its timers fire.
#include <signal.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <functional>
#include <memory>

#include "hx/diag/diag_page.hpp"
#include "pages/diag_page_widget.hpp"
#include "pages/test_tools_widget.hpp"
#include "pages/throughput_widget.hpp"
#include "scoped_env.hpp"
#include "test_daemon.hpp"
#include "ui_test_support.hpp"
#include "viewers/information_viewer_dialog.hpp"
#include "widgets/find_button.hpp"

namespace hx::diag::ui::testing {

namespace {

// Each test stops the driver process, does something in the window that has to wait for it, and
// measures both how long that took and how often a timer fired meanwhile. The deadline reaches the
// program through an environment variable set in init, and the limits the tests check are computed
// from the same constant, so they move together. One test runs a table of operator actions on a
// single open sheet, resuming and stalling the driver around each; the other stalls it before the
// sheet opens. Cleanup resumes the driver before it is torn down.
constexpr int kDeadlineMs = 1000;
constexpr int kTickMs = 20;

// What went on while `action` ran: the ticks of a timer, the time it took, and what
// `watch` saw at the first tick.
struct Waited {
  int ticks = 0;
  qint64 ms = 0;
  QString seen;
};

// The action runs on the calling thread, so the timer fires only if the action itself lets events
// through: one that simply blocks leaves ticks at 0. Timing ends when the action returns, so work
// it merely queues is not counted.
Waited WhileRunning(const std::function<void()>& action, const std::function<QString()>& watch = {}) {
  Waited waited;
  QTimer timer;
  timer.setInterval(kTickMs);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // The post-increment lets watch run at the first tick only, about 20 ms in, while the action
    // is still waiting.
    if (waited.ticks++ == 0 && watch) waited.seen = watch();
  });
  timer.start();
  QElapsedTimer clock;
  clock.start();
  action();
  waited.ms = clock.elapsed();
  timer.stop();
  return waited;
}

}  // namespace

class StalledDriverTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    registry_ = std::make_unique<hx::testing::TestRegistry>();
    // Set before the daemon starts and before any sheet opens, so that both begin with the 1000 ms
    // deadline in the environment.
    deadline_ = std::make_unique<platform::testing::ScopedEnv>("HX_CALL_TIMEOUT_MS", std::to_string(kDeadlineMs));
    daemon_ = std::make_unique<hx::testing::TestDaemon>();
    SetTestToolsSetting();
  }

  void cleanup() {
    // A test may end with the driver still stopped, and a stopped process does not act on an
    // ordinary request to terminate until it is continued.
    Resume();
    daemon_.reset();
    deadline_.reset();
    registry_.reset();
  }

  // Each thing the operator does on a stalled driver: the window's timer fires all
  // along, and the page tells what came of it once the deadline has passed.
  void theWindowGoesOnWhileTheDriverStalls() {
    WithSheet([this](SheetDialog& sheet) {
      DiagPageWidget* diag = sheet.diagPage();
      QPushButton* continuous = diag->button(DiagControl::ContinuousTest);
      ThroughputWidget* throughput = sheet.throughputPage();
      auto* packetButton = qobject_cast<QPushButton*>(throughput->control(ThroughputControl::PacketButton));
      TestToolsWidget* tools = sheet.testToolsPage();
      // Filled in by the last case's prepare. The lambdas capture it by reference, so its act and
      // check see the dialog found then, not this null.
      InformationViewerDialog* viewer = nullptr;
      // Needs at least one line in the log, as back() of an empty container is undefined.
      auto lastLog = [diag] { return QString::fromStdString(diag->page().logLines().back()); };

      const struct {
        const char* what;
        std::function<void()> prepare;  // with the driver answering
        std::function<void()> act;      // with the driver stalled
        std::function<QString()> watch;
        QString seenWhileWaiting;
        std::function<void()> check;
      } cases[] = {
          {"Self Test",
           [] {},
           [diag] { QTest::mouseClick(diag->button(DiagControl::SelfTest), Qt::LeftButton); },
           {},
           {},
           [&] { QCOMPARE(lastLog(), QStringLiteral("DeviceIoControl failed")); }},
          {"Stop Test of the continuous test",
           [&] {
             sheet.tabs()->setCurrentWidget(diag);
             QTest::mouseClick(continuous, Qt::LeftButton);
             QVERIFY(diag->page().testRunning());
             QTest::qWait(200);
           },
           [&] { QTest::mouseClick(continuous, Qt::LeftButton); },
           {},
           {},
           [&] {
             QVERIFY(!diag->page().testRunning());
             QCOMPARE(lastLog(), QStringLiteral("Continuous test failed"));
             QCOMPARE(continuous->text(), QStringLiteral("Continuous Test"));
           }},
          {"Stop Test of the packet test",
           [&] {
             sheet.tabs()->setCurrentWidget(throughput);
             qobject_cast<QComboBox*>(throughput->control(ThroughputControl::PacketSize))
                 ->setCurrentText(QStringLiteral("1456"));
             qobject_cast<QLineEdit*>(throughput->control(ThroughputControl::PacketThreads))
                 ->setText(QStringLiteral("4"));
             // Five minutes keeps the packet test from finishing by itself before the click that
             // stops it.
             qobject_cast<QLineEdit*>(throughput->control(ThroughputControl::PacketMinutes))
                 ->setText(QStringLiteral("5"));
             QTest::mouseClick(packetButton, Qt::LeftButton);
             QCOMPARE(packetButton->text(), QStringLiteral("Stop Test"));
             QTest::qWait(200);
           },
           [&] { QTest::mouseClick(packetButton, Qt::LeftButton); }, [&] { return packetButton->text(); },
           QStringLiteral("Stopping Test..."), [&] { QCOMPARE(packetButton->text(), QStringLiteral("Start Test")); }},
          {"Refresh of the information viewer",
           [&] {
             sheet.tabs()->setCurrentWidget(tools);
             QTest::mouseClick(tools->informationButton(), Qt::LeftButton);
             viewer = tools->findChild<InformationViewerDialog*>();
             QVERIFY(viewer != nullptr);
           },
           [&] { QTest::mouseClick(FindButton(viewer, QStringLiteral("Refresh")), Qt::LeftButton); },
           {},
           {},
           [&] {
             // Retried, because the message box may appear only after the click has returned.
             QTRY_COMPARE(viewer->findChildren<QMessageBox*>().size(), 1);
             QVERIFY2(viewer->findChildren<QMessageBox*>().first()->text().contains(QStringLiteral("does not answer")),
                      qPrintable(viewer->findChildren<QMessageBox*>().first()->text()));
           }},
      };
      for (const auto& k : cases) {
        // The previous case left the driver stopped, and prepare needs its answers.
        Resume();
        k.prepare();
        // A failed QVERIFY inside prepare returns from that lambda only, so the loop has to look
        // for the failure itself.
        if (QTest::currentTestFailed()) return;
        Stall();
        const Waited waited = WhileRunning(k.act, k.watch);
        qInfo("%s: %lld ms, %d ticks of the %d ms timer", k.what, static_cast<long long>(waited.ms), waited.ticks,
              kTickMs);
        // 1000 / 20 / 3 gives 16 ticks, a third of the 50 that fit into one deadline, which leaves
        // room for a slow machine.
        QVERIFY2(waited.ticks >= kDeadlineMs / kTickMs / 3,
                 qPrintable(QStringLiteral("%1: the timer fired %2 times in %3 ms")
                                .arg(QString::fromLatin1(k.what))
                                .arg(waited.ticks)
                                .arg(waited.ms)));
        QVERIFY2(waited.ms < 4 * kDeadlineMs, k.what);
        // If no tick came, seen is still empty and the comparison fails.
        if (k.watch) {
          QCOMPARE(waited.seen, k.seenWhileWaiting);
        }
        k.check();
        if (QTest::currentTestFailed()) return;
      }
    });
  }

  // The sheet opens on a driver that does not answer: the board test page finds no
  // board after one deadline (not one per instance it tries), and says so.
  void startsUpOnAStalledDriver() {
    Stall();
    // Started before the sheet is built and read first thing in the callback, so the time covers
    // the whole opening.
    QElapsedTimer clock;
    clock.start();
    int ticks = 0;
    QTimer timer;
    timer.setInterval(kTickMs);
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    WithSheet([&](SheetDialog& sheet) {
      const qint64 ms = clock.elapsed();
      qInfo("start-up: %lld ms, %d ticks of the %d ms timer", static_cast<long long>(ms), ticks, kTickMs);
      const auto& log = sheet.diagPage()->page().logLines();
      // Searched for in the whole log, since other lines may follow it.
      QVERIFY(std::find(log.begin(), log.end(), std::string("Unable to open Helixor device")) != log.end());
      // The limit is 2500 ms: one deadline fits with 1500 ms to spare, three in a row would not.
      QVERIFY2(ms < 5 * kDeadlineMs / 2, qPrintable(QString::number(ms)));
    });
  }

 private:
  void Stall() { daemon_->Pause(); }
  void Resume() {
    // The pointer is null before init has created the daemon and after cleanup has reset it.
    if (daemon_) daemon_->Resume();
  }

  // Members are destroyed in reverse order, which matches cleanup: the daemon goes first, then the
  // environment setting, then the registry.
  std::unique_ptr<hx::testing::TestRegistry> registry_;
  std::unique_ptr<platform::testing::ScopedEnv> deadline_;
  std::unique_ptr<hx::testing::TestDaemon> daemon_;
};

}  // namespace hx::diag::ui::testing

HX_UI_TEST_MAIN(hx::diag::ui::testing::StalledDriverTest)
#include "stalled_driver_test.moc"
