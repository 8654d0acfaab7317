// The test tools page: CAPI Enable toggling the offload value and the library's
// switches; the information viewer stepping through the boards' instances and
// writing one back; an event reaching the events viewer, and the events viewer
// subscribing again when the driver returns or "Test WMI Events" is clicked again.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "hx/devaccess/management_client.hpp"
#include "hx/offload_binding/expo_offload.hpp"
#include "pages/diag_page_widget.hpp"
#include "pages/test_tools_widget.hpp"
#include "pages/throughput_widget.hpp"
#include "scoped_env.hpp"
#include "test_daemon.hpp"
#include "ui_test_support.hpp"
#include "viewers/event_viewer_dialog.hpp"
#include "viewers/information_viewer_dialog.hpp"
#include "widgets/find_button.hpp"

namespace hx::diag::ui::testing {

namespace mgmt = devaccess::management;

namespace {

// The message boxes a viewer has up, and their texts.
QStringList MessagesOf(QWidget* viewer) {
  QStringList texts;
  for (QMessageBox* box : viewer->findChildren<QMessageBox*>()) {
    if (box->isVisible()) texts.append(box->text());
  }
  return texts;
}

void CloseMessagesOf(QWidget* viewer) {
  for (QMessageBox* box : viewer->findChildren<QMessageBox*>()) box->close();
  QTest::qWait(0);
}

// How the sheet's offload library (the recording stand-in) had its switches set:
// EnableHWAccel calls, its last value, EnableHWAccelPublicKey calls, its last value.
std::array<int, 4> SwitchCalls(const CPSheet& sheet) {
  std::array<int, 4> calls{};
  auto* read = sheet.offloadModule->Function<void(int*)>("HxFakeOffloadCalls");
  if (read != nullptr) read(calls.data());
  return calls;
}

std::optional<std::string> ExpoOffloadValue() {
  const auto value = platform::RegGetValue(platform::Hive::LocalMachine, offload_binding::kOffloadRegistryKey,
                                           offload_binding::kExpoOffloadValueName);
  if (!value) return std::nullopt;
  return value->AsString();
}

// The test tools page shown and its "Test WMI Events" clicked: the events viewer.
EventViewerDialog* ClickTestWmiEvents(SheetDialog& sheet) {
  TestToolsWidget* tools = sheet.testToolsPage();
  sheet.tabs()->setCurrentWidget(tools);
  QTest::mouseClick(tools->eventsButton(), Qt::LeftButton);
  return tools->findChild<EventViewerDialog*>();
}

// The test tools page shown and its "Test WMI Information" clicked: the information
// viewer, once it is on the screen (nullptr when it did not open).
InformationViewerDialog* ClickTestWmiInformation(SheetDialog& sheet) {
  TestToolsWidget* tools = sheet.testToolsPage();
  sheet.tabs()->setCurrentWidget(tools);
  QTest::mouseClick(tools->informationButton(), Qt::LeftButton);
  auto* viewer = tools->findChild<InformationViewerDialog*>();
  return viewer != nullptr && QTest::qWaitForWindowExposed(viewer) ? viewer : nullptr;
}

std::vector<std::string> InstancePaths() {
  std::vector<std::string> paths;
  const auto instances = mgmt::QueryDeviceInformation(nullptr);
  if (instances) {
    for (const auto& info : *instances) paths.push_back(info.Path());
  }
  return paths;
}

}  // namespace

class ToolsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    registry_ = std::make_unique<hx::testing::TestRegistry>();
    libDir_ = std::make_unique<platform::testing::ScopedEnv>("HX_LIB_DIR", HX_TEST_FAKE_OFFLOAD_DIR);
    daemon_ = std::make_unique<hx::testing::TestDaemon>();  // an HX600 at bus 2 dev 11, an HX610 in slot 4
    SetTestToolsSetting();
  }

  void cleanup() {
    daemon_.reset();
    libDir_.reset();
    registry_.reset();
  }

  void capiEnableTogglesTheRegistryValueAndSwitches() {
    WithSheet([](SheetDialog& sheet) {
      QVERIFY(sheet.sheet().offloadModule.has_value());
      TestToolsWidget* tools = sheet.testToolsPage();
      sheet.tabs()->setCurrentWidget(tools);
      QCheckBox* box = tools->capiEnableBox();
      QVERIFY(box->isChecked());  // the sheet switched the offload on at start
      QCOMPARE(SwitchCalls(sheet.sheet()), (std::array<int, 4>{1, 1, 1, 1}));
      QCOMPARE(ExpoOffloadValue(), std::nullopt);

      // Unchecked: EnableHWAccel(0), EnableHWAccelPublicKey(1), no value written.
      QTest::mouseClick(box, Qt::LeftButton);
      QVERIFY(!box->isChecked());
      QCOMPARE(SwitchCalls(sheet.sheet()), (std::array<int, 4>{2, 0, 2, 1}));
      QCOMPARE(ExpoOffloadValue(), std::nullopt);

      // Checked: "ExpoOffload" names the library, EnableHWAccel(1), EnableHWAccelPublicKey(1).
      QTest::mouseClick(box, Qt::LeftButton);
      QVERIFY(box->isChecked());
      QCOMPARE(SwitchCalls(sheet.sheet()), (std::array<int, 4>{3, 1, 3, 1}));
      QCOMPARE(ExpoOffloadValue(), std::optional<std::string>("libhxmodex.so"));

      // Unchecked again: the value stays.
      QTest::mouseClick(box, Qt::LeftButton);
      QCOMPARE(SwitchCalls(sheet.sheet()), (std::array<int, 4>{4, 0, 4, 1}));
      QCOMPARE(ExpoOffloadValue(), std::optional<std::string>("libhxmodex.so"));
    });
  }

  void throughputMessagesShowOnTheThroughputTab() {
    WithSheet([](SheetDialog& sheet) {
      ThroughputWidget* page = sheet.throughputPage();
      QVERIFY(page != nullptr);
      sheet.tabs()->setCurrentWidget(page);
      auto click = [page](ThroughputControl button) {
        QTest::mouseClick(qobject_cast<QPushButton*>(page->control(button)), Qt::LeftButton);
      };
      auto* message = page->findChild<QLabel*>(QStringLiteral("throughputMessage"));
      QVERIFY(message != nullptr);
      // Where the operator clicked, and in the board test page's log as before.
      click(ThroughputControl::PacketButton);
      QVERIFY(message->isVisible());
      QCOMPARE(message->text(), QStringLiteral("No packet size selected"));
      click(ThroughputControl::KeyButton);
      QCOMPARE(message->text(), QStringLiteral("No key length selected"));
      // A key test of no threads allocates nothing.
      qobject_cast<QComboBox*>(page->control(ThroughputControl::KeyLength))->setCurrentText(QStringLiteral("512"));
      qobject_cast<QLineEdit*>(page->control(ThroughputControl::KeyThreads))->setText(QStringLiteral("0"));
      qobject_cast<QLineEdit*>(page->control(ThroughputControl::KeySeconds))->setText(QStringLiteral("1"));
      click(ThroughputControl::KeyButton);
      QCOMPARE(message->text(), QStringLiteral("Allocation failure, try reducing number of threads"));
      QCOMPARE(sheet.diagPage()->page().logLines().back(),
               std::string("Allocation failure, try reducing number of threads"));
    });
  }

  // The throughput tab first shown while the driver is down: a packet test started
  // then says in the log that its state cannot be set up; once the driver is back, the
  // 1456-byte test (whose digests are checked) counts operations and no error.
  void packetTestAfterTheDriverCameBack() {
    WithSheet([this](SheetDialog& sheet) {
      daemon_->Stop();
      ThroughputWidget* page = sheet.throughputPage();
      sheet.tabs()->setCurrentWidget(page);
      QVERIFY(page->isVisible());
      auto* button = qobject_cast<QPushButton*>(page->control(ThroughputControl::PacketButton));
      auto edit = [page](ThroughputControl id) { return qobject_cast<QLineEdit*>(page->control(id)); };
      qobject_cast<QComboBox*>(page->control(ThroughputControl::PacketSize))->setCurrentText(QStringLiteral("1456"));
      edit(ThroughputControl::PacketThreads)->setText(QStringLiteral("2"));
      const auto& log = sheet.diagPage()->page().logLines();
      auto run = [&] {
        edit(ThroughputControl::PacketSeconds)->setText(QStringLiteral("2"));  // counted down by each run
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), QStringLiteral("Stop Test"));
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Start Test"), 15000);
      };

      run();
      QVERIFY2(std::any_of(log.begin(), log.end(),
                           [](const std::string& line) { return line.starts_with("Packet test set-up failed"); }),
               log.back().c_str());

      daemon_->Start();
      run();
      QVERIFY(edit(ThroughputControl::PacketOperations)->text().toUInt() > 0);
      QCOMPARE(edit(ThroughputControl::PacketErrors)->text(), QStringLiteral("0"));
    });
  }

  void informationViewerStepsAndWritesBack() {
    WithSheet([this](SheetDialog& sheet) {
      TestToolsWidget* tools = sheet.testToolsPage();
      auto* viewer = ClickTestWmiInformation(sheet);
      QVERIFY(viewer != nullptr);
      QCOMPARE(viewer->windowTitle(), QStringLiteral("Class HelixorDeviceInformation"));
      QStringList labels;
      for (QLabel* label : viewer->findChildren<QLabel*>()) labels.append(label->text());
      QVERIFY(labels.contains(QStringLiteral("Class HelixorDeviceInformation")));
      for (std::string_view property : mgmt::kInformationProperties)
        QVERIFY(labels.contains(QString::fromStdString(std::string(property) + ":")));

      const auto paths = InstancePaths();
      QCOMPARE(paths.size(), std::size_t{2});
      const QString first = QString::fromStdString(paths[0]), second = QString::fromStdString(paths[1]);
      QCOMPARE(viewer->pathField()->text(), first);
      QCOMPARE(viewer->field(9)->text(), QStringLiteral("HX600 bus 2 dev 11"));

      // Next and Previous wrap.
      QTest::mouseClick(FindButton(viewer, QStringLiteral("Next")), Qt::LeftButton);
      QCOMPARE(viewer->pathField()->text(), second);
      QCOMPARE(viewer->field(9)->text(), QStringLiteral("HX610 slot 4"));
      QTest::mouseClick(FindButton(viewer, QStringLiteral("Next")), Qt::LeftButton);
      QCOMPARE(viewer->pathField()->text(), first);
      QTest::mouseClick(FindButton(viewer, QStringLiteral("Previous")), Qt::LeftButton);
      QCOMPARE(viewer->pathField()->text(), second);

      // Change writes the fields back into the current instance (the second board).
      viewer->field(0)->setText(QStringLiteral("4242"));  // hxKeyOps
      viewer->field(6)->setText(QStringLiteral("17"));    // hxCryptoErrs
      QTest::mouseClick(FindButton(viewer, QStringLiteral("Change")), Qt::LeftButton);
      QCOMPARE(MessagesOf(viewer), QStringList());
      const auto stats = daemon_->Stats("main:2");
      QCOMPARE(stats[4], 4242ul);  // keyOps
      QCOMPARE(stats[5], 17ul);    // cryptoErrs
      viewer->field(0)->clear();
      QTest::mouseClick(FindButton(viewer, QStringLiteral("Refresh")), Qt::LeftButton);
      QCOMPARE(viewer->field(0)->text(), QStringLiteral("4242"));

      // A value the property cannot take is refused with a message, nothing written.
      viewer->field(0)->setText(QStringLiteral("many"));
      QTest::mouseClick(FindButton(viewer, QStringLiteral("Change")), Qt::LeftButton);
      QCOMPARE(MessagesOf(viewer).size(), 1);
      QVERIFY(MessagesOf(viewer).first().contains(QStringLiteral("hxKeyOps")));
      CloseMessagesOf(viewer);
      QCOMPARE(daemon_->Stats("main:2")[4], 4242ul);
      viewer->close();

      // Without the driver the class has no instances.
      QTRY_VERIFY(tools->findChild<InformationViewerDialog*>() == nullptr);
      daemon_->Stop();
      QTest::mouseClick(tools->informationButton(), Qt::LeftButton);
      viewer = tools->findChild<InformationViewerDialog*>();
      QVERIFY(viewer != nullptr);
      QCOMPARE(viewer->pathField()->text(), QStringLiteral("No Instances Available"));
      QCOMPARE(MessagesOf(viewer), QStringList({"No instances available for this class"}));
      CloseMessagesOf(viewer);
      QTest::mouseClick(FindButton(viewer, QStringLiteral("Next")), Qt::LeftButton);
      QCOMPARE(MessagesOf(viewer), QStringList({"No instances available for this class"}));
      CloseMessagesOf(viewer);
    });
  }

  // Next during an outage moves to the next instance but shows none of the previous
  // one's values: the fields are empty and, with Change, disabled until a read
  // succeeds, so Change after the restart cannot write one board's counters into the
  // other's.
  void informationViewerDuringAnOutage() {
    WithSheet([this](SheetDialog& sheet) {
      auto* viewer = ClickTestWmiInformation(sheet);
      QVERIFY(viewer != nullptr);
      const auto paths = InstancePaths();
      QCOMPARE(paths.size(), std::size_t{2});
      QPushButton* change = FindButton(viewer, QStringLiteral("Change"));
      viewer->field(0)->setText(QStringLiteral("9970"));  // hxKeyOps of the first board
      QTest::mouseClick(change, Qt::LeftButton);
      QCOMPARE(daemon_->Stats("main:1")[4], 9970ul);

      daemon_->Stop();
      QTest::mouseClick(FindButton(viewer, QStringLiteral("Next")), Qt::LeftButton);
      QCOMPARE(viewer->pathField()->text(), QString::fromStdString(paths[1]));
      QCOMPARE(MessagesOf(viewer).size(), 1);  // why it could not be read
      CloseMessagesOf(viewer);
      for (std::size_t i = 0; i < mgmt::kInformationProperties.size(); ++i) {
        QCOMPARE(viewer->field(i)->text(), QString());
        QVERIFY(!viewer->field(i)->isEnabled());
      }
      QVERIFY(!change->isEnabled());

      daemon_->Start();
      // Neither the button nor the viewer writes fields that were not read.
      QTest::mouseClick(change, Qt::LeftButton);
      viewer->viewer().Change();
      QCOMPARE(MessagesOf(viewer).size(), 1);
      CloseMessagesOf(viewer);
      QCOMPARE(daemon_->Stats("main:2")[4], 0ul);
      // A read that succeeds shows this instance and enables the fields again.
      QTest::mouseClick(FindButton(viewer, QStringLiteral("Refresh")), Qt::LeftButton);
      QCOMPARE(viewer->field(0)->text(), QStringLiteral("0"));
      QCOMPARE(viewer->field(9)->text(), QStringLiteral("HX610 slot 4"));
      QVERIFY(viewer->field(0)->isEnabled());
      QVERIFY(change->isEnabled());
      QCOMPARE(MessagesOf(viewer), QStringList());
    });
  }

  void eventReachesTheEventsViewer() {
    WithSheet([this](SheetDialog& sheet) {
      EventViewerDialog* viewer = ClickTestWmiEvents(sheet);
      QVERIFY(viewer != nullptr);
      QCOMPARE(viewer->windowTitle(), QStringLiteral("Class HelixorDeviceEvent"));
      QVERIFY(viewer->viewer().subscribed());
      QCOMPARE(viewer->trapCauseField()->text(), QString());

      daemon_->Command({"event", "1", "2"});  // board failure on the first board
      QTRY_COMPARE_WITH_TIMEOUT(viewer->trapCauseField()->text(), QStringLiteral("2"), 10000);
      QCOMPARE(viewer->instanceField()->text(), QStringLiteral("HXD6W2K1"));
      QCOMPARE(viewer->devNameField()->text(), QStringLiteral("HX600 bus 2 dev 11"));

      // The next event replaces it.
      daemon_->Command({"event", "2", "3"});
      QTRY_COMPARE_WITH_TIMEOUT(viewer->instanceField()->text(), QStringLiteral("HXD6W2K2"), 10000);
      QCOMPARE(viewer->trapCauseField()->text(), QStringLiteral("3"));
      QCOMPARE(viewer->devNameField()->text(), QStringLiteral("HX610 slot 4"));
      QCOMPARE(viewer->viewer().eventsShown(), 2);
    });
  }

  // The viewer's subscription ends when the driver goes away; it subscribes again by
  // itself once a driver is back (killed and started, or stopped and started), and
  // shows that driver's events.
  void eventsViewerSubscribesAgainWhenTheDriverReturns() {
    WithSheet([this](SheetDialog& sheet) {
      EventViewerDialog* viewer = ClickTestWmiEvents(sheet);
      QVERIFY(viewer != nullptr);
      QVERIFY(viewer->viewer().subscribed());
      int code = 1;
      for (bool killed : {true, false}) {
        if (killed) {
          daemon_->Kill();
        } else {
          daemon_->Stop();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!viewer->viewer().subscribed(), 10000);
        daemon_->Start();
        QTRY_VERIFY_WITH_TIMEOUT(viewer->viewer().subscribed(), 10000);
        ++code;
        daemon_->Command({"event", "2", std::to_string(code)});
        QTRY_COMPARE_WITH_TIMEOUT(viewer->trapCauseField()->text(), QString::number(code), 10000);
        QCOMPARE(viewer->instanceField()->text(), QStringLiteral("HXD6W2K2"));
      }
      QCOMPARE(MessagesOf(viewer), QStringList());  // none for a driver that comes back
    });
  }

  // "Test WMI Events" on an open viewer whose subscription failed subscribes again.
  void testWmiEventsOnTheOpenViewerSubscribesAgain() {
    daemon_->Stop();
    WithSheet([this](SheetDialog& sheet) {
      EventViewerDialog* viewer = ClickTestWmiEvents(sheet);
      QVERIFY(viewer != nullptr);
      QVERIFY(!viewer->viewer().subscribed());
      QTRY_COMPARE(viewer->findChildren<QMessageBox*>().size(), 1);
      QCOMPARE(viewer->findChildren<QMessageBox*>().first()->windowTitle(),
               QStringLiteral("Error Registering for event"));
      CloseMessagesOf(viewer);

      daemon_->Start();
      QCOMPARE(ClickTestWmiEvents(sheet), viewer);  // the same viewer
      QVERIFY(viewer->viewer().subscribed());
      daemon_->Command({"event", "1", "4"});
      QTRY_COMPARE_WITH_TIMEOUT(viewer->trapCauseField()->text(), QStringLiteral("4"), 10000);
      QCOMPARE(MessagesOf(viewer), QStringList());
    });
  }

 private:
  std::unique_ptr<hx::testing::TestRegistry> registry_;
  std::unique_ptr<platform::testing::ScopedEnv> libDir_;
  std::unique_ptr<hx::testing::TestDaemon> daemon_;
};

}  // namespace hx::diag::ui::testing

HX_UI_TEST_MAIN(hx::diag::ui::testing::ToolsTest)
#include "tools_test.moc"
