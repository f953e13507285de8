// The View menu's windows on the Qt host (offscreen), shared by the test
// files of test_windows_gui: the program on a virtual unit with the panels
// loaded, its tick by hand, and the helpers that work a window as a user
// would (its menus, its file dialogs).
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/qt/history_window.h"
#include "app/qt/sequence/sequence_window.h"
#include "app/qt/status_bar.h"
#include "app/shell.h"
#include "app/temp_history.h"
#include "offscreen.h"
#include "program/remote_sim.h"
#include "program_fixture.h"
#include "run_dir.h"
#include "sim/instrument.h"
#include "sim/units.h"
#include "sim/virtual_backend.h"
#include "simwin/virtual_window.h"
#include "ui/main_uir.h"
#include "ui/qt/qt_host.h"
#include "ui/runtime.h"

namespace {

// Acts on the next modal dialog of that type once it is up; gives up after
// a few seconds so a missing dialog fails, not hangs.
template <typename Dialog>
void whenShown(std::function<void(Dialog*)> act, int triesLeft = 500) {
  QTimer::singleShot(10, [act, triesLeft] {
    if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget()))
      act(dialog);
    else if (triesLeft > 0)
      whenShown<Dialog>(act, triesLeft - 1);
  });
}

// Writes text into a file of the folder, as a user's file to open; its path.
inline QString writeFile(const QString& folder, const char* name, const QByteArray& text) {
  QFile f(QDir(folder).filePath(name));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << name;
  EXPECT_EQ(f.write(text), text.size()) << name;
  return f.fileName();
}

// Types path into the next file dialog and accepts it, as a user saving a file.
inline void answerFileDialog(const QString& path) {
  whenShown<QFileDialog>([path](QFileDialog* d) {
    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
  });
}

class WindowsGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host owns the application object, which must outlive every window.
    static int argc = 1;
    static char name[] = "test_windows_gui";
    static char* argv[] = {name, nullptr};
    static ui::QtHost* qtHost = new ui::QtHost;
    host = qtHost;
    resetProgramState();
    tempHistoryReset();
    sim::unplugAllInstruments();
    d2xxSetBackend(&backend);
    id = sim::unitDevice(sim::addUnit(sim::BridgeConfig{}));
    host->addPanelFooter(PANELMAIN, [] { return new MainStatusLine; });
    host->addWindow(kHistoryWindow, [] { return new HistoryWindow; });
    host->addWindow(kSequenceWindow, [] { return new SequenceWindow; });
    host->addWindow(kVirtualWindow, [this] { return new VirtualWindow(&backend, 0); });
    ui::setHost(host);
    ASSERT_EQ(ui::init(argc, argv), UI_OK);
    shellBindCallbacks();
    ASSERT_EQ(shellLoadPanels(), 0);
    // The tests tick by hand, so each step is seen between ticks.
    ui::setAttr(panelMain, PANELMAIN_TIMER, ATTR_ENABLED, 0);
    ui::showPanel(panelMain);
  }
  void TearDown() override {
    remoteSimDetach();
    ui::close();
    d2xxSetBackend(nullptr);
    sim::unplugAllInstruments();
    resetProgramState();
    tempHistoryReset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static void tick() { CB_Timer(panelMain, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0); }
  static QAction* viewItem(const char* name) {
    auto* bar = qtPanelWindow(panelMain)->findChild<QMenuBar*>();
    return bar ? bar->findChild<QAction*>(name) : nullptr;
  }
  // Opens a window from the View menu as a user does: the menu, then the item.
  static void choose(const char* item) {
    auto* bar = qtPanelWindow(panelMain)->findChild<QMenuBar*>();
    QMenu* view = bar->findChild<QMenu*>("MENUBAR_MENU_VIEW");
    ASSERT_NE(view, nullptr);
    QAction* action = viewItem(item);
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());
    view->popup(bar->mapToGlobal(bar->actionGeometry(view->menuAction()).bottomLeft()));
    QTest::mouseClick(view, Qt::LeftButton, {}, view->actionGeometry(action).center());
  }
  static bool lampLit() {
    QWidget* lamp = qtCtrlWidget(panelMain, PANELMAIN_USB_ALIVE);
    return lamp->grab().toImage().pixelColor(lamp->width() / 2, lamp->height() / 2).green() > 150;
  }
  static QColor serialBackground() {
    return qtCtrlWidget(panelMain, PANELMAIN_SERIAL_NUMBER)->palette().color(QPalette::Base);
  }
  static QString serialShown() {
    return qobject_cast<QLineEdit*>(qtCtrlWidget(panelMain, PANELMAIN_SERIAL_NUMBER))->text();
  }

  PrivateRunDir runDir;
  ui::QtHost* host = nullptr;
  sim::VirtualBackend backend;
  int id = -1;
};

}  // namespace
