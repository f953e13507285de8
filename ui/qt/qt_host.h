// The Qt host: one top-level window per loaded panel, built from the panel
// tables, mirroring the run-time's model both ways. The model stays the
// truth: widgets show what ui::ctrlState says, and what the user does goes
// to the run-time's user* calls, never straight into a widget's value.
//
// The main window's close box, a logout and SIGTERM, SIGINT or SIGHUP go to
// ui::userQuit; the close boxes of the other panels do nothing.
//
// Options it reads from the command line (others are left to other layers):
//   --screenshot DIR  once the main panel is up, press F1 and F9 and open
//                     every host window, save every loaded panel as
//                     DIR/main.png, help.png, debug.png and each host window
//                     as DIR/<its name>.png, and end as the main window's
//                     close box does.
//
// A panel may carry a footer of the program's own under its controls
// (addPanelFooter), made with the panel's window.
//
// Host windows (ui::openWindow) are registered by name with a maker that
// the host calls on the first opening; the host owns what it makes and
// deletes it when it stops.
//
// Without a display for the platform Qt would use, start fails with one line
// on stderr instead of Qt's abort.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/host.h"
#include "ui/qt/qt_controls.h"
#include "ui/qt/run_timer.h"

class QAction;
class QApplication;
class QDialog;
class QMenuBar;
class QTimer;
class QWidget;

namespace ui {

class QtHost : public Host {
 public:
  QtHost();
  ~QtHost() override;
  QtHost(const QtHost&) = delete;
  QtHost& operator=(const QtHost&) = delete;

  int start(int argc, char** argv) override;
  void stop() override;
  void panelLoaded(int panel) override;
  void panelDiscarded(int panel) override;
  void panelChanged(int panel) override;
  void ctrlChanged(int panel, int ctrl) override;
  void focusChanged(int panel, int ctrl) override;
  void timersChanged() override;
  void menuItemChanged(int menuBar, int item) override;
  bool hasWindow(const char* name) override;
  int openWindow(const char* name) override;

  using WindowMaker = std::function<QWidget*()>;
  void addWindow(const char* name, WindowMaker make);
  // A strip of the program's own under a panel's controls (the main
  // window's status line), made when the panel is loaded; no wider than the
  // panel.
  void addPanelFooter(int resourceId, WindowMaker make);
  // The window made under that name, nullptr before its first opening.
  QWidget* hostWindow(const char* name);
  void messageBox(const char* title, const char* text) override;
  int fileDialog(const char* dir, const char* nameOrPattern, const char* title, bool save,
                 char* path, size_t size) override;
  void closePopups() override;
  void runLoop() override;
  void quitLoop() override;
  // A --screenshot run that could not save every picture.
  bool screenshotFailed() const { return screenshotFailed_; }

  struct PanelView {
    int panel = 0;
    int resourceId = 0;
    QWidget* window = nullptr;
    QWidget* client = nullptr;  // width x height of the panel, below the menu bar
    QMenuBar* menuBar = nullptr;
    std::map<int, QAction*> menuActions;  // by menu or item id
    std::map<int, qt::CtrlView> ctrls;
    bool placed = false;
    bool shownOnce = false;
    int top = 0, left = 0;  // where the client area was last put
  };
  PanelView* findPanel(int panel);
  PanelView* findPanelByResource(int resourceId);

 private:
  void place(PanelView* view, int top, int left);
  void buildMenuBar(PanelView* view, const uir::MenuBarDef* bar);
  void userFocusChanged(QWidget* now);
  void screenshotWhenReady(int waitedMs);
  void takeScreenshots();

  int argc_ = 0;  // QApplication keeps a reference to it
  std::unique_ptr<QApplication> app_;
  RunTimer timer_;
  bool settingFocus_ = false;
  bool loopRunning_ = false;
  bool quitPending_ = false;
  QString screenshotDir_;  // set by --screenshot
  bool screenshotFailed_ = false;
  std::vector<QDialog*> popups_;  // the boxes and dialogs waiting, innermost last
  std::map<int, PanelView> panels_;
  struct HostWindow {
    WindowMaker make;
    QWidget* window = nullptr;
  };
  std::map<std::string, HostWindow> windows_;
  std::map<int, WindowMaker> footers_;  // by resource id
  int windowsOpened_ = 0;               // staggers the host windows as they first open
};

}  // namespace ui

// For tests: the window of a loaded panel and the widget named after a
// control (nullptr when unknown or a timer), and a picture of a panel's
// window, shown or not, saved as PNG (0, or negative on failure).
QWidget* qtPanelWindow(int panel);
QWidget* qtCtrlWidget(int panel, int ctrl);
int qtGrabPanel(int panel, const char* pngPath);
