// hxdiag_render_pages: renders the desktop program's pages offscreen to PNG files for
// the documentation (scripts/screenshots runs it against a private hxboardd with the
// "TestTools" setting and the boards' performance extension registered).
//
//   hxdiag_render_pages OUTPUT_FOLDER PACKET_SAMPLES_FOLDER
//
// It drives the pages as an operator would: a self test on the first board, a packet
// throughput run, the system monitor charting the boards' key operations while the
// continuous test runs, the management data viewers with an event, and a packet test
// from the file tests with its options and results.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <functional>
#include <iostream>

#include "hx/devaccess/management_client.hpp"
#include "hx/diag/app.hpp"
#include "hx/diag/diag_page.hpp"
#include "pages/add_counters_dialog.hpp"
#include "pages/diag_page_widget.hpp"
#include "pages/file_tests_dialog.hpp"
#include "pages/options_dialog.hpp"
#include "pages/results_dialog.hpp"
#include "pages/sysmon_widget.hpp"
#include "pages/test_tools_widget.hpp"
#include "pages/throughput_widget.hpp"
#include "sheet/sheet_dialog.hpp"
#include "viewers/event_viewer_dialog.hpp"
#include "viewers/information_viewer_dialog.hpp"
#include "widgets/drop_down_combo.hpp"
#include "widgets/find_button.hpp"

namespace {

using namespace hx::diag;
using namespace hx::diag::ui;

// Runs an event loop for the given time instead of sleeping, so that the pages go on painting and
// their timers keep firing.
void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Tests the condition about every 50 ms and once more at the end. With a limit of 100 it is tested
// at 0, 50 and 100 ms, and a condition that already holds returns without a wait.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (done()) return true;
    Wait(50);
  }
  return done();
}

// Each page method brings up one part of the program and saves pictures of it. A failure clears
// ok_, which nothing sets again, so the remaining pages are still rendered and main reports the
// failure at the end.
class Renderer {
 public:
  Renderer(const QString& output, const QString& samples) : output_(output), samples_(samples) {}

  bool Save(QWidget* widget, const char* name) {
    widget->show();
    widget->raise();
    // Gives layout and painting time to settle before the widget is grabbed.
    Wait(300);
    const QString file = output_.filePath(QString::fromLatin1(name));
    const bool saved = widget->grab().save(file);
    std::cout << (saved ? "wrote " : "could not write ") << file.toStdString() << std::endl;
    ok_ = ok_ && saved;
    return saved;
  }

  // Returns false for callers that pass a result on; the void page methods discard it with a cast
  // so they can report and leave in one statement.
  bool Problem(const std::string& text) {
    std::cerr << "hxdiag_render_pages: " << text << std::endl;
    ok_ = false;
    return false;
  }

  void BoardTest(SheetDialog& sheet) {
    DiagPageWidget* page = sheet.diagPage();
    sheet.tabs()->setCurrentWidget(page);
    Wait(200);
    // The selection comes before the click because the self test runs on the board chosen in the
    // tree.
    page->page().ClickTreeItem(page->page().FindTreeItem(1));
    page->button(DiagControl::SelfTest)->click();
    Save(&sheet, "board-test.png");
  }

  void Throughput(SheetDialog& sheet) {
    ThroughputWidget* page = sheet.throughputPage();
    if (page == nullptr) return void(Problem("no Throughput tab: is the \"TestTools\" setting there?"));
    // Showing the tab runs the page's one-time initialisation, so this comes before the fields are
    // filled in.
    sheet.tabs()->setCurrentWidget(page);
    Wait(200);
    auto* size = qobject_cast<QComboBox*>(page->control(ThroughputControl::PacketSize));
    size->setCurrentIndex(size->findText(QStringLiteral("1456")));
    qobject_cast<QLineEdit*>(page->control(ThroughputControl::PacketThreads))->setText(QStringLiteral("4"));
    qobject_cast<QLineEdit*>(page->control(ThroughputControl::PacketMinutes))->setText(QStringLiteral("5"));
    auto* start = qobject_cast<QPushButton*>(page->control(ThroughputControl::PacketButton));
    start->click();
    // With five minutes set, a test without trouble is still running after 3.5 seconds, so the
    // picture shows it at work. The same button then stops it.
    Wait(3500);
    Save(&sheet, "throughput.png");
    start->click();  // stop
  }

  void SystemMonitor(SheetDialog& sheet) {
    SysmonWidget* page = sheet.sysmonPage();
    sheet.tabs()->setCurrentWidget(page);
    const std::string boards = "Helixor Boards";
    // The instances may take a while to appear, so they are polled for up to 20 seconds before the
    // page is given up.
    if (!WaitUntil([&] { return !page->monitor().Instances(boards).empty(); }, 20000))
      return void(Problem("the system monitor offers no \"Helixor Boards\": is the extension registered?"));
    AddCountersDialog* add = page->OpenAddCounters();
    add->objects()->setCurrentText(QString::fromStdString(boards));
    add->counters()->item(0)->setSelected(true);
    // The first counter is charted for every instance in the list, which gives one curve for each.
    for (int i = 0; i < add->instances()->count(); ++i) add->instances()->item(i)->setSelected(true);
    Save(add, "add-counters.png");
    add->addButton()->click();
    add->close();

    // Key operations on all boards while the continuous test runs, and after it.
    CDiagPage& diag = *sheet.sheet().diagPage;
    diag.ClickTreeItem(diag.FindTreeItem(0));
    QPushButton* continuous = sheet.diagPage()->button(DiagControl::ContinuousTest);
    // At one sample a second the chart gets about 3 samples before the test, 10 during it and 4
    // after it, so the curves show both the rise and the fall.
    Wait(3000);
    continuous->click();
    Wait(10000);
    continuous->click();
    Wait(4000);
    Save(&sheet, "system-monitor.png");
  }

  void TestTools(SheetDialog& sheet) {
    TestToolsWidget* page = sheet.testToolsPage();
    if (page == nullptr) return void(Problem("no Test Tools tab: is the \"TestTools\" setting there?"));
    sheet.tabs()->setCurrentWidget(page);
    Save(&sheet, "test-tools.png");
    InformationViewerDialog* information = page->OpenInformationViewer();
    Save(information, "wmi-information.png");
    information->close();
    EventViewerDialog* events = page->OpenEventViewer();
    // The viewer is opened first because it shows events as they arrive. If none comes within ten
    // seconds, the picture is taken all the same.
    hx::devaccess::management::RunCommand({"event", "1", "2"});
    WaitUntil([&] { return events->viewer().eventsShown() > 0; }, 10000);
    Save(events, "wmi-events.png");
    events->close();
  }

  void FileTests(SheetDialog& sheet) {
    sheet.tabs()->setCurrentWidget(sheet.diagPage());
    FileTestsDialog* tests = sheet.ShowFileTests();
    CDiagPage& page = *sheet.sheet().diagPage;
    // The samples in a folder of their own, made current, so the pages show bare names.
    QTemporaryDir folder;
    const QDir samples(samples_);
    for (const char* name : {"plain_1024.bin", "des_defaults.exp"}) {
      QFile::copy(samples.filePath(QString::fromLatin1(name)), QDir(folder.path()).filePath(QString::fromLatin1(name)));
    }
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.path());
    // The names are handed to the page and not typed into the dialog, so ShowLists is called
    // afterwards to bring them into view.
    page.OnFileComboEditChanged(FileCombo::Input, "plain_1024.bin");
    page.OnFileComboEditChanged(FileCombo::Output, "packet-test.out");
    page.OnFileComboEditChanged(FileCombo::Expected, "des_defaults.exp");
    tests->ShowLists();
    FindButton(tests, QStringLiteral("Packet Test"))->click();
    Save(tests, "file-tests.png");
    OptionsDialog* options = tests->OpenOptions();
    Save(options, "options.png");
    options->close();
    ResultsDialog* results = tests->OpenResults();
    results->resize(results->sizeHint().width(), 420);
    Save(results, "results.png");
    results->close();
    // Restored before the function ends, because the destructor of the temporary folder deletes
    // the directory that is current until here.
    QDir::setCurrent(previous);
  }

  bool ok() const { return ok_; }

 private:
  QDir output_;
  QString samples_;
  bool ok_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  // QApplication picks its platform plugin when it is constructed, so the variable must be set
  // before that. A value already in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QStringList args = QApplication::arguments();
  // Three arguments are the program name and the two folders. The exit code is 2 for wrong usage,
  // 1 when a page failed and 0 otherwise.
  if (args.size() != 3) {
    std::cerr << "usage: hxdiag_render_pages OUTPUT_FOLDER PACKET_SAMPLES_FOLDER\n";
    return 2;
  }
  QDir().mkpath(args[1]);
  // Both paths are made absolute here because FileTests changes the current directory, after which
  // relative ones would point elsewhere.
  Renderer renderer(QDir(args[1]).absolutePath(), QDir(args[2]).absolutePath());
  CHxDiagApp app;
  // The callback receives the sheet and takes the place of an operator's session. The dialog is
  // local to it, so it is gone before the sheet it refers to.
  app.InitInstance([&](CPSheet& sheet) {
    SheetDialog dialog(sheet);
    dialog.resize(dialog.sizeHint().expandedTo(QSize(760, 560)));
    dialog.show();
    Wait(500);
    renderer.BoardTest(dialog);
    renderer.Throughput(dialog);
    renderer.SystemMonitor(dialog);
    renderer.TestTools(dialog);
    renderer.FileTests(dialog);
    return 0;
  });
  return renderer.ok() ? 0 : 1;
}
