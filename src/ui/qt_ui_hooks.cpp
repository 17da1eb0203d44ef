#include "ui/qt_ui_hooks.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace kiv {
namespace {

bool OnApplicationThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

QApplication* WidgetsApplication() {
  return OnApplicationThread() ? qobject_cast<QApplication*>(QCoreApplication::instance())
                               : nullptr;
}

void QtErrorBox(const std::string& caption, const std::string& text) {
  if (!WidgetsApplication()) return ConsoleUiHooks().errorBox(caption, text);
  QMessageBox box(QMessageBox::Critical, QString::fromLocal8Bit(caption),
                  QString::fromLocal8Bit(text), QMessageBox::Ok);
  box.exec();
}

char QtConfirm(const std::string& caption, const std::string& text, bool defaultYes) {
  if (!WidgetsApplication()) return ConsoleUiHooks().confirm(caption, text, defaultYes);
  QMessageBox box(QMessageBox::Question, QString::fromLocal8Bit(caption),
                  QString::fromLocal8Bit(text), QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
  return box.exec() == QMessageBox::Yes ? 'Y' : 'N';
}

void QtProcessMessages() {
  if (OnApplicationThread()) QCoreApplication::processEvents();
}

// The cursor is set, not stacked: "busy" twice needs one "default", and a
// host's own override cursors stay as they are.
// The application holds whether it shows ours, so a new application
// starts without it.
void QtBusyCursor(bool on) {
  static constexpr const char* kShown = "kiv131.busyCursor";
  QApplication* app = WidgetsApplication();
  if (!app) return;
  if (on == app->property(kShown).toBool()) return;
  if (on)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
  app->setProperty(kShown, on);
}

}  // namespace

UiHooks QtUiHooks() { return {QtErrorBox, QtConfirm, QtProcessMessages, QtBusyCursor}; }

UiHooks BuildUiHooks() { return QtUiHooks(); }

}  // namespace kiv
