// The system monitor page: with the boards' performance extension registered, it
// starts empty, charts "Key Operations/sec" of the boards' total once it is added
// through "Add Counters", the line rises while the continuous test loads the boards,
// Remove takes it off the chart, and the rate stays true across driver restarts.
#include <sys/mman.h>
#include <unistd.h>

#include <QChart>
#include <QComboBox>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeWidget>
#include <memory>

#include "hx/diag/diag_page.hpp"
#include "key_load.hpp"
#include "pages/add_counters_dialog.hpp"
#include "pages/diag_page_widget.hpp"
#include "pages/sysmon_widget.hpp"
#include "scoped_env.hpp"
#include "test_daemon.hpp"
#include "ui_test_support.hpp"

namespace hx::diag::ui::testing {

namespace {

constexpr const char* kBoardsObject = "Helixor Boards";
constexpr const char* kKeyOpsCounter = "Key Operations/sec";
constexpr const char* kTotalInstance = "_Total";

bool Offers(const SystemMonitor& monitor, const std::string& object) {
  const auto objects = monitor.Objects();
  return std::find(objects.begin(), objects.end(), object) != objects.end();
}

double Highest(const QLineSeries* line) {
  double highest = 0;
  for (const QPointF& point : line->points()) highest = std::max(highest, point.y());
  return highest;
}

// The highest value of every line on the chart.
double Highest(const QChart* chart) {
  double highest = 0;
  for (QAbstractSeries* series : chart->series())
    highest = std::max(highest, Highest(static_cast<QLineSeries*>(series)));
  return highest;
}

void Choose(QListWidget* list, const QString& text) {
  list->clearSelection();
  const auto found = list->findItems(text, Qt::MatchExactly);
  QVERIFY(!found.isEmpty());
  found.first()->setSelected(true);
}

// Adds "Key Operations/sec" of the boards' total through "Add Counters", as the
// operator does; its line on the chart.
QLineSeries* ChartTotalKeyOperations(SysmonWidget* monitor) {
  QTest::mouseClick(monitor->addButton(), Qt::LeftButton);
  auto* add = monitor->findChild<AddCountersDialog*>();
  if (add == nullptr || !add->isVisible()) return nullptr;
  add->objects()->setCurrentText(QString::fromLatin1(kBoardsObject));
  Choose(add->counters(), QString::fromLatin1(kKeyOpsCounter));
  Choose(add->instances(), QString::fromLatin1(kTotalInstance));
  QTest::mouseClick(add->addButton(), Qt::LeftButton);
  add->close();
  return monitor->lines().isEmpty() ? nullptr : monitor->lines().first().first();
}

}  // namespace

class SysmonTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    registry_ = std::make_unique<hx::testing::TestRegistry>();
    shmName_ = "hxdiag-ui-test-" + std::to_string(::getpid());
    shm_ = std::make_unique<platform::testing::ScopedEnv>("HX_PERF_SHM_NAME", shmName_);
    daemon_ = std::make_unique<hx::testing::TestDaemon>();
    const auto installed = hx::testing::Run({hx::testing::ProgramPath("hxperf").string(), "install"});
    QVERIFY2(installed.status == 0, installed.output.c_str());
  }

  void cleanup() {
    daemon_.reset();
    shm_.reset();
    ::shm_unlink(("/" + shmName_).c_str());
    registry_.reset();
  }

  void chartsACounterThatMovesUnderLoad() {
    WithSheet([](SheetDialog& sheet) {
      SysmonWidget* monitor = sheet.sysmonPage();
      sheet.tabs()->setCurrentWidget(monitor);
      QVERIFY(monitor->isVisible());
      QCOMPARE(monitor->lines().size(), 0);  // starts empty
      QTRY_VERIFY_WITH_TIMEOUT(Offers(monitor->monitor(), kBoardsObject), 20000);

      // Add Counters: the object, its counter, its instance.
      QLineSeries* line = ChartTotalKeyOperations(monitor);
      QVERIFY(line != nullptr);
      QCOMPARE(monitor->lines().size(), 1);
      QCOMPARE(line->name(), QStringLiteral("\\Helixor Boards(_Total)\\Key Operations/sec"));
      QCOMPARE(monitor->counterList()->topLevelItemCount(), 1);

      // Idle boards: the line runs along zero.
      QTRY_VERIFY_WITH_TIMEOUT(line->count() >= 2, 20000);
      QCOMPARE(Highest(line), 0.0);

      // The continuous test loads the boards; the line rises.
      QPushButton* continuous = sheet.diagPage()->button(DiagControl::ContinuousTest);
      QTest::mouseClick(continuous, Qt::LeftButton);
      QVERIFY(sheet.diagPage()->page().testRunning());
      QTRY_VERIFY_WITH_TIMEOUT(Highest(line) > 0, 20000);
      QTest::mouseClick(continuous, Qt::LeftButton);
      QCOMPARE(sheet.diagPage()->page().logLines().back(), std::string("Continuous test passed"));

      // Remove takes the chosen counter off the chart.
      monitor->counterList()->topLevelItem(0)->setSelected(true);
      QVERIFY(monitor->removeButton()->isEnabled());
      QTest::mouseClick(monitor->removeButton(), Qt::LeftButton);
      QCOMPARE(monitor->lines().size(), 0);
      QCOMPARE(monitor->chart()->series().size(), 0);
      QCOMPARE(monitor->counterList()->topLevelItemCount(), 0);
    });
  }

  // A driver that goes away, and one that restarts between two samples: the chart
  // has no value for an interval that spans either (never the rate of a count taken
  // to have wrapped, 4.3 billion per second), then the rate of the driver back.
  void rateAcrossDriverRestarts() {
    WithSheet([this](SheetDialog& sheet) {
      SysmonWidget* monitor = sheet.sysmonPage();
      sheet.tabs()->setCurrentWidget(monitor);
      QTRY_VERIFY_WITH_TIMEOUT(Offers(monitor->monitor(), kBoardsObject), 20000);
      QLineSeries* line = ChartTotalKeyOperations(monitor);
      QVERIFY(line != nullptr);
      auto last = [monitor] { return monitor->monitor().charted().front().last; };
      {
        perf::testing::BackgroundKeyLoad load;
        QTRY_VERIFY_WITH_TIMEOUT(last().value_or(0) > 0, 20000);
        daemon_->Kill();
        QTRY_VERIFY_WITH_TIMEOUT(!last().has_value(), 10000);
        daemon_->Start();
        QTRY_VERIFY_WITH_TIMEOUT(last().value_or(0) > 0, 20000);

        daemon_->Kill();
        daemon_->Start();
        QSignalSpy samples(monitor, &SysmonWidget::sampled);
        QTRY_VERIFY_WITH_TIMEOUT(samples.count() >= 3, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(last().value_or(0) > 0, 20000);
      }
      QVERIFY2(Highest(monitor->chart()) < 1e6, QByteArray::number(Highest(monitor->chart())).constData());
    });
  }

  // While the driver is away the page says it does not answer (its counters are
  // registered), and the chart leaves a gap across the outage: no line joins a value
  // from before it to one after it.
  void anOutageIsSaidAndLeftAsAGap() {
    WithSheet([this](SheetDialog& sheet) {
      SysmonWidget* monitor = sheet.sysmonPage();
      sheet.tabs()->setCurrentWidget(monitor);
      auto* status = monitor->findChild<QLabel*>(QStringLiteral("monitorStatus"));
      QVERIFY(status != nullptr);
      QTRY_VERIFY_WITH_TIMEOUT(Offers(monitor->monitor(), kBoardsObject), 20000);
      QVERIFY(ChartTotalKeyOperations(monitor) != nullptr);
      const SystemMonitor& model = monitor->monitor();
      auto last = [&model] { return model.charted().front().last; };
      // The times of the samples that had no value.
      std::vector<double> gaps;
      connect(monitor, &SysmonWidget::sampled, this, [&] {
        if (!last()) gaps.push_back(model.now());
      });
      QTRY_VERIFY_WITH_TIMEOUT(last().has_value(), 20000);
      QTRY_VERIFY_WITH_TIMEOUT(model.charted().front().points.size() >= 2, 20000);

      daemon_->Stop();
      QTRY_VERIFY_WITH_TIMEOUT(status->isVisible() && status->text().contains(QStringLiteral("does not answer")),
                               20000);
      QVERIFY2(!status->text().contains(QStringLiteral("No performance counters are registered")),
               qPrintable(status->text()));
      QVERIFY(!last().has_value());
      daemon_->Start();
      QTRY_VERIFY_WITH_TIMEOUT(last().has_value(), 20000);
      QSignalSpy samples(monitor, &SysmonWidget::sampled);
      QTRY_VERIFY_WITH_TIMEOUT(samples.count() >= 2 && last().has_value(), 20000);
      QVERIFY(status->text().isEmpty());
      monitor->disconnect(this);

      QVERIFY(!gaps.empty());
      int drawn = 0;
      for (QAbstractSeries* series : monitor->chart()->series()) {
        const auto points = static_cast<QLineSeries*>(series)->points();
        drawn += static_cast<int>(points.size());
        for (qsizetype i = 1; i < points.size(); ++i) {
          for (double gap : gaps) {
            QVERIFY2(!(points[i - 1].x() < gap && gap < points[i].x()),
                     qPrintable(QStringLiteral("a line from %1 s to %2 s across the outage at %3 s")
                                    .arg(points[i - 1].x())
                                    .arg(points[i].x())
                                    .arg(gap)));
          }
        }
      }
      QVERIFY(drawn >= 3);  // before and after the outage
    });
  }

  void showsAProblemWhole() {
    // An extension registered with a library that is not there: a long problem text.
    const auto installed = hx::testing::Run({hx::testing::ProgramPath("hxperf").string(), "install", "--service",
                                             "HXWIDE", "--library", "libhxnotinstalledanywhere.so"});
    QVERIFY2(installed.status == 0, installed.output.c_str());
    WithSheet([](SheetDialog& sheet) {
      SysmonWidget* monitor = sheet.sysmonPage();
      sheet.tabs()->setCurrentWidget(monitor);
      auto* status = monitor->findChild<QLabel*>(QStringLiteral("monitorStatus"));
      QVERIFY(status != nullptr);
      QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(QStringLiteral("libhxnotinstalledanywhere.so")), 20000);
      // The whole text fits the label, wrapped as need be, within the page.
      auto fits = [status, monitor] {
        const QRect needed =
            status->fontMetrics().boundingRect(QRect(0, 0, status->width(), 100000), Qt::TextWordWrap, status->text());
        return status->isVisible() && needed.width() <= status->width() && needed.height() <= status->height() &&
               status->width() <= monitor->width();
      };
      QTRY_VERIFY_WITH_TIMEOUT(fits(), 5000);
    });
  }

 private:
  std::unique_ptr<hx::testing::TestRegistry> registry_;
  std::string shmName_;
  std::unique_ptr<platform::testing::ScopedEnv> shm_;
  std::unique_ptr<hx::testing::TestDaemon> daemon_;
};

}  // namespace hx::diag::ui::testing

HX_UI_TEST_MAIN(hx::diag::ui::testing::SysmonTest)
#include "sysmon_test.moc"
