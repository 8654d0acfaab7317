#include "app/desktop_program.hpp"

#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "app/display_check.hpp"
#include "hx/diag/app.hpp"
#include "sheet/app_icon.hpp"
#include "sheet/sheet_dialog.hpp"
#include "widgets/qt_text.hpp"

namespace hx::diag::ui {

namespace {

// Qt's messages while the application connects to its display, held back until it
// has: they are passed on then. A fatal one means no platform could start; the
// program then ends with the first thing the platform said (its reason), not with
// Qt's abort. Set only while the application object is being made.
struct StartupMessages {
  struct Held {
    QtMsgType type;
    QByteArray category;
    QString text;
  };
  const NoDisplayExit* noDisplay;
  std::vector<Held> held;
};
StartupMessages* startup = nullptr;

void HoldStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    startup->held.push_back({type, QByteArray(context.category != nullptr ? context.category : "default"), text});
    return;
  }
  const QString reason = startup->held.empty() ? text.section(QLatin1Char('\n'), 0, 0) : startup->held.front().text;
  std::cout.flush();
  std::cerr << "hxdiag: " << UnreachableDisplay(ToStdString(reason)) << "\n\n" << startup->noDisplay->help;
  std::cerr.flush();
  // Nothing of Qt's is in a state to be torn down: leave without running destructors.
  std::_Exit(startup->noDisplay->status);
}

// The held messages, through the handler that was there before.
void PassOn(const std::vector<StartupMessages::Held>& held) {
  for (const auto& message : held) {
    const QMessageLogger logger(nullptr, 0, nullptr, message.category.constData());
    switch (message.type) {
      case QtDebugMsg: logger.debug("%s", qUtf8Printable(message.text)); break;
      case QtInfoMsg: logger.info("%s", qUtf8Printable(message.text)); break;
      case QtWarningMsg: logger.warning("%s", qUtf8Printable(message.text)); break;
      case QtCriticalMsg:
      case QtFatalMsg: logger.critical("%s", qUtf8Printable(message.text)); break;
    }
  }
}

// The application object, made with Qt's start-up messages held back.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv, const NoDisplayExit& noDisplay) {
  StartupMessages messages{&noDisplay, {}};
  startup = &messages;
  const QtMessageHandler previous = qInstallMessageHandler(HoldStartupMessage);
  auto application = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(previous);
  startup = nullptr;
  PassOn(messages.held);
  return application;
}

}  // namespace

int RunDesktopProgram(int argc, char** argv, const NoDisplayExit& noDisplay) {
  const auto application = MakeApplication(argc, argv, noDisplay);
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
