#include "ui/qt/qt_host.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>

#include "ui/main_uir.h"
#include "ui/qt/escape_filter.h"
#include "ui/qt/quit_signals.h"
#include "ui/runtime.h"

namespace {

ui::QtHost* activeHost = nullptr;

// The screenshot names of the panels, by resource id.
struct ShotName {
  int resourceId;
  const char* file;
};
constexpr ShotName kShotNames[] = {{PANELMAIN, "main"}, {PANELHELP, "help"}, {PANELDEBUG, "debug"}};

constexpr int kShotWaitForMainMs = 10000;  // give up waiting for the main panel after this
constexpr int kShotPollMs = 100;
constexpr int kShotSettleMs = 1000;  // the main panel shown, before pressing F1 and F9
constexpr int kShotAfterKeysMs = 500;

// A panel window stays open until the program hides it. The main window's
// close box asks the program to end, as does a close the system starts (a
// logout closes every window); the close box of any other panel does
// nothing, as no panel has a callback of its own.
class PanelWindow : public QWidget {
 public:
  explicit PanelWindow(bool main) : QWidget(nullptr, Qt::Window), main_(main) {}

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (main_ || !e->spontaneous()) ui::userQuit();
  }

 private:
  bool main_;
};

// Qt aborts the process when its platform finds no display; say so instead.
// The platform comes from -platform, else QT_QPA_PLATFORM (a list tried in
// order), else X11 or Wayland, whichever the session has.
bool displayFor(const QString& platform) {
  auto set = [](const char* name) { return !qEnvironmentVariableIsEmpty(name); };
  const QString name = platform.section(':', 0, 0);
  if (name == "xcb") return set("DISPLAY");
  if (name == "wayland" || name.startsWith("wayland-")) return set("WAYLAND_DISPLAY");
  if (name.isEmpty()) return set("DISPLAY") || set("WAYLAND_DISPLAY");
  return true;  // offscreen, minimal, vnc, eglfs...: no display server needed
}

bool haveDisplay(int argc, char** argv) {
  QString platform;
  for (int i = 1; i < argc && argv[i]; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 && i + 1 < argc && argv[i + 1])
      platform = QString::fromLocal8Bit(argv[i + 1]);
  if (platform.isEmpty()) platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  if (platform.isEmpty()) return displayFor(QString());
  const QStringList tried = platform.split(';', Qt::SkipEmptyParts);
  return std::any_of(tried.begin(), tried.end(), displayFor);
}

// Function keys of the run-time (0x1001 = F1) as Qt keys; 0 for others.
int qtKeyOf(int key) {
  if (key >= KEY_F1 && key < KEY_F1 + 24) return Qt::Key_F1 + (key - KEY_F1);
  return 0;
}

constexpr int kFramePollMs = 50;
constexpr int kFrameWaitMs = 2000;   // a window manager frames a window well within this
constexpr int kFrameSettleMs = 500;  // and has placed it within this once framed
QMargins knownFrame;                 // the frame of the last framed window, for new ones

// The frame a window has, or will most likely get: a window manager's frame
// is known only once it has framed the window.
QMargins frameOf(QWidget* w) {
  const QWindow* handle = w->windowHandle();
  const QMargins m = handle ? handle->frameMargins() : QMargins();
  return m.isNull() ? knownFrame : m;
}

// The frame rectangle moved onto the screen's usable area: the right and
// bottom edges first, then the left edge and the title bar, which win when
// the window is larger than the screen.
QRect onScreen(QRect outer, QScreen* screen) {
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return outer;
  const QRect avail = screen->availableGeometry();
  if (outer.right() > avail.right()) outer.moveRight(avail.right());
  if (outer.bottom() > avail.bottom()) outer.moveBottom(avail.bottom());
  if (outer.left() < avail.left()) outer.moveLeft(avail.left());
  if (outer.top() < avail.top()) outer.moveTop(avail.top());
  return outer;
}

// Puts the window's frame at p. Once the window exists the request always
// goes to the window system, even when Qt believes the window is there
// already (under load its belief can lag what the window manager did), and
// it names where the client area goes: a window manager reads that the same
// way whatever it last learned of the window's gravity.
void moveFrame(QWidget* w, QPoint p) {
  w->move(p);  // what Qt believes at once
  QWindow* handle = w->windowHandle();
  if (!handle) return;
  const QMargins m = frameOf(w);
  handle->setGeometry(QRect(p + QPoint(m.left(), m.top()), handle->geometry().size()));
}

void keepOnScreen(QWidget* w) { moveFrame(w, onScreen(w->frameGeometry(), w->screen()).topLeft()); }

// A window manager frames a window some time after it is shown, and may
// place it as it likes, its news reaching Qt in steps; so once the frame is
// known (or it is plain that none comes) the window is placed again, knowing
// its frame, on each poll for a short settling time. Only the program's own
// showing starts this, so a window the user drags later stays where it was
// put.
void placeOnceFramed(QWidget* w, std::function<void()> placeAgain, int waitedMs = 0,
                     int settledMs = 0) {
  QTimer::singleShot(kFramePollMs, w, [w, placeAgain, waitedMs, settledMs] {
    if (!w->isVisible()) return;
    const QMargins m = w->windowHandle() ? w->windowHandle()->frameMargins() : QMargins();
    if (m.isNull() && waitedMs < kFrameWaitMs) {
      placeOnceFramed(w, placeAgain, waitedMs + kFramePollMs, 0);
      return;
    }
    if (!m.isNull()) knownFrame = m;
    placeAgain();
    if (settledMs < kFrameSettleMs)
      placeOnceFramed(w, placeAgain, kFrameWaitMs, settledMs + kFramePollMs);
  });
}

}  // namespace

namespace ui {

QtHost::QtHost() = default;

QtHost::~QtHost() {
  stop();
  if (activeHost == this) activeHost = nullptr;
  if (app_) {
    releaseQuitSignals();
    app_.reset();
  }
}

int QtHost::start(int argc, char** argv) {
  static char defaultName[] = "qt4410";
  static char* defaultArgv[] = {defaultName, nullptr};
  if (argc < 1 || !argv || !argv[0]) {
    argc = 1;
    argv = defaultArgv;
  }
  if (!QCoreApplication::instance()) {
    if (!haveDisplay(argc, argv)) {
      std::fprintf(stderr,
                   "No display found (DISPLAY and WAYLAND_DISPLAY are unset); to run without one "
                   "use QT_QPA_PLATFORM=offscreen or -platform offscreen\n");
      return -1;
    }
    argc_ = argc;
    app_ = std::make_unique<QApplication>(argc_, argv);
    argc = argc_;  // without the options Qt took for itself
  } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "Qt host: an application object without widgets exists already\n");
    return -1;
  }
  QStringList args;
  for (int i = 0; i < argc && argv[i]; ++i) args << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  const QCommandLineOption screenshot("screenshot", "Save each panel as DIR/<panel>.png and quit.",
                                      "DIR");
  parser.addOption(screenshot);
  // Other layers read their own options from the same command line; an
  // option unknown here is theirs, so the parser's complaint is ignored.
  parser.parse(args);
  const bool asked = std::any_of(args.begin() + 1, args.end(), [](const QString& a) {
    return a == "--screenshot" || a.startsWith("--screenshot=");
  });
  screenshotDir_ = parser.value(screenshot);
  if (asked && screenshotDir_.isEmpty()) {
    std::fprintf(stderr, "--screenshot needs a directory: --screenshot DIR\n");
    return -1;
  }
  if (!screenshotDir_.isEmpty() && !QDir().mkpath(screenshotDir_)) {
    std::fprintf(stderr, "Screenshot: cannot create the directory %s\n",
                 qPrintable(screenshotDir_));
    return -1;
  }

  activeHost = this;
  // One style everywhere, so the colours the program sets show the same on
  // every desktop.
  QApplication::setStyle("Fusion");
  QApplication::setFont(QFont("DejaVu Sans", 8));
  QApplication::setQuitOnLastWindowClosed(false);
  qt::installEscapeFilter();
  if (!timer_.timer()) {
    timer_.start();
    QObject::connect(qApp, &QApplication::focusChanged, timer_.timer(),
                     [this](QWidget*, QWidget* now) { userFocusChanged(now); });
  }
  armQuitSignals();
  return 0;
}

void QtHost::stop() {
  for (auto& entry : windows_) {
    delete entry.second.window;
    entry.second.window = nullptr;
  }
  for (auto& entry : panels_) delete entry.second.window;
  panels_.clear();
  timer_.stop();  // also ends the focus hook, which uses it as context
  disarmQuitSignals();
}

QtHost::PanelView* QtHost::findPanel(int panel) {
  const auto it = panels_.find(panel);
  return it == panels_.end() ? nullptr : &it->second;
}

QtHost::PanelView* QtHost::findPanelByResource(int resourceId) {
  for (auto& entry : panels_)
    if (entry.second.resourceId == resourceId) return &entry.second;
  return nullptr;
}

// --- panels -------------------------------------------------------------------------

void QtHost::panelLoaded(int panel) {
  PanelState ps{};
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;  // not started
  if (ui::panelState(panel, &ps) != UI_OK || !ps.def) return;
  if (findPanel(panel)) panelDiscarded(panel);  // a stale window under a reused handle
  const uir::PanelDef* def = ps.def;
  PanelView& view = panels_[panel];
  view.panel = panel;
  view.resourceId = def->resourceId;

  auto* window = new PanelWindow(def->resourceId == PANELMAIN);
  window->setObjectName(QString::fromLatin1(def->name));
  window->setWindowTitle(qt::textFromModel(def->title));
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  view.window = window;
  if (def->menuBar) buildMenuBar(&view, def->menuBar);
  view.client = new QWidget(window);
  view.client->setObjectName("client");
  view.client->setFixedSize(def->width, def->height);
  layout->addWidget(view.client);
  const auto footer = footers_.find(def->resourceId);
  if (footer != footers_.end() && footer->second) {
    if (QWidget* strip = footer->second()) {
      strip->setMaximumWidth(def->width);
      layout->addWidget(strip);
    }
  }

  // Decorations first, so the controls drawn over them stay clickable.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < def->nCtrls; ++i) {
      const uir::CtrlDef* c = &def->ctrls[i];
      if ((c->kind == uir::Kind::Decoration) != (pass == 0)) continue;
      qt::buildCtrl(view.client, panel, c, &view.ctrls[c->id]);
    }
  }

  std::set<int> keys;
  for (int i = 0; i < def->nCtrls; ++i) {
    const int key = def->ctrls[i].shortcut;
    if (key == 0 || !keys.insert(key).second) continue;  // two shortcuts on one key would block
    const int qtKey = qtKeyOf(key);
    if (qtKey == 0) {
      std::fprintf(stderr, "Qt host: %s has the shortcut key code 0x%X, which is no function key\n",
                   def->ctrls[i].name, static_cast<unsigned>(key));
      continue;
    }
    auto* shortcut = new QShortcut(QKeySequence(qtKey), window);
    shortcut->setContext(Qt::WindowShortcut);  // only while this panel is the active window
    QObject::connect(shortcut, &QShortcut::activated, shortcut,
                     [panel, key] { ui::userKey(panel, key); });
  }

  for (auto& entry : view.ctrls) qt::showCtrl(&entry.second);
  panelChanged(panel);
}

void QtHost::buildMenuBar(PanelView* view, const uir::MenuBarDef* bar) {
  const int handle = ui::panelMenuBar(view->panel);
  if (handle < 0) return;
  auto* menuBar = new QMenuBar(view->window);
  menuBar->setNativeMenuBar(false);  // part of the panel, and of its screenshot
  menuBar->setObjectName(QString::fromLatin1(bar->name));
  for (int m = 0; m < bar->nMenus; ++m) {
    const uir::MenuDef& menu = bar->menus[m];
    const int menuId = menu.id;
    if (menu.nItems == 0) {
      // A menu without items is chosen by clicking its title.
      QAction* action = menuBar->addAction(qt::textFromModel(menu.text));
      action->setObjectName(QString::fromLatin1(menu.name));
      view->menuActions[menuId] = action;
      QObject::connect(action, &QAction::triggered, menuBar,
                       [handle, menuId] { ui::userMenu(handle, menuId); });
      continue;
    }
    QMenu* qmenu = menuBar->addMenu(qt::textFromModel(menu.text));
    qmenu->setObjectName(QString::fromLatin1(menu.name));
    for (int i = 0; i < menu.nItems; ++i) {
      const uir::MenuItemDef& item = menu.items[i];
      const int itemId = item.id;
      QAction* action = qmenu->addAction(qt::textFromModel(item.text));
      action->setObjectName(QString::fromLatin1(item.name));
      view->menuActions[itemId] = action;
      bool dimmed = false;
      if (ui::menuItemDimmed(handle, itemId, &dimmed) == UI_OK) action->setEnabled(!dimmed);
      QObject::connect(action, &QAction::triggered, menuBar,
                       [handle, itemId] { ui::userMenu(handle, itemId); });
    }
  }
  static_cast<QVBoxLayout*>(view->window->layout())->setMenuBar(menuBar);
  view->menuBar = menuBar;
}

void QtHost::panelDiscarded(int panel) {
  PanelView* view = findPanel(panel);
  if (!view) return;
  view->window->hide();
  // Later, not now: the discard may come from a callback that one of the
  // window's own widgets is still running.
  view->window->deleteLater();
  panels_.erase(panel);
}

// Puts the client area's top-left corner at (left, top) on the screen as far
// as the whole window, its frame and title bar included, stays on the
// screen's usable area.
void QtHost::place(PanelView* view, int top, int left) {
  QWidget* window = view->window;
  window->layout()->activate();
  const int menuHeight = view->menuBar ? view->menuBar->sizeHint().height() : 0;
  window->winId();  // its native window, so a frame known before showing is used
  const QMargins frame = frameOf(window);
  const QRect outer(QPoint(left - frame.left(), top - menuHeight - frame.top()),
                    window->size().grownBy(frame));
  // move, unlike setGeometry, places the frame: the title bar then lands
  // where it was reckoned to be.
  moveFrame(window, onScreen(outer, QGuiApplication::screenAt(QPoint(left, top))).topLeft());
}

void QtHost::panelChanged(int panel) {
  PanelView* view = findPanel(panel);
  PanelState ps{};
  if (!view || ui::panelState(panel, &ps) != UI_OK) return;
  QWidget* window = view->window;
  window->setWindowTitle(qt::textFromModel(ps.title));
  // Only a position the program sets moves the window; one the user dragged
  // it to stays until then.
  if (!view->placed || ps.top != view->top || ps.left != view->left) {
    place(view, ps.top, ps.left);
    view->placed = true;
    view->top = ps.top;
    view->left = ps.left;
  }
  if (ps.visible && !window->isVisible()) {
    window->show();
    // The first showing puts the panel where the program says, now knowing
    // its frame; a later one keeps where the user dragged it, on the screen.
    if (!view->shownOnce)
      placeOnceFramed(window, [this, panel] {
        if (PanelView* v = findPanel(panel)) place(v, v->top, v->left);
      });
    else
      placeOnceFramed(window, [window] { keepOnScreen(window); });
    view->shownOnce = true;
    // The offscreen platform used by tests has no stacking and says so.
    if (QGuiApplication::platformName() != "offscreen") window->raise();
    window->activateWindow();
  } else if (!ps.visible && window->isVisible()) {
    window->hide();
  }
}

// --- controls -------------------------------------------------------------------------

void QtHost::ctrlChanged(int panel, int ctrl) {
  PanelView* view = findPanel(panel);
  if (!view) return;
  const auto it = view->ctrls.find(ctrl);
  if (it != view->ctrls.end()) qt::showCtrl(&it->second);
}

void QtHost::focusChanged(int panel, int ctrl) {
  PanelView* view = findPanel(panel);
  if (!view) return;
  const auto it = view->ctrls.find(ctrl);
  if (it == view->ctrls.end() || !it->second.body) return;
  settingFocus_ = true;
  it->second.body->setFocus(Qt::OtherFocusReason);
  settingFocus_ = false;
}

void QtHost::userFocusChanged(QWidget* now) {
  int panel = 0, ctrl = 0;
  if (settingFocus_ || !qt::ctrlOfWidget(now, &panel, &ctrl)) return;
  int current = 0;
  if (ui::getFocus(panel, &current) == UI_OK && current == ctrl) return;
  ui::userFocus(panel, ctrl);
}

// --- timers --------------------------------------------------------------------------

void QtHost::timersChanged() { timer_.schedule(); }

// --- menu items and host windows ----------------------------------------------------

void QtHost::menuItemChanged(int menuBar, int item) {
  PanelView* view = findPanel(ui::panelOfMenuBar(menuBar));
  bool dimmed = false;
  if (!view || ui::menuItemDimmed(menuBar, item, &dimmed) != UI_OK) return;
  const auto it = view->menuActions.find(item);
  if (it != view->menuActions.end()) it->second->setEnabled(!dimmed);
}

void QtHost::addWindow(const char* name, WindowMaker make) {
  if (!name) return;
  HostWindow& w = windows_[name];
  delete w.window;
  w.window = nullptr;
  w.make = std::move(make);
}

void QtHost::addPanelFooter(int resourceId, WindowMaker make) {
  footers_[resourceId] = std::move(make);
}

bool QtHost::hasWindow(const char* name) {
  if (!name) return false;
  const auto it = windows_.find(name);
  return it != windows_.end() && it->second.make;
}

int QtHost::openWindow(const char* name) {
  if (!hasWindow(name) || !qobject_cast<QApplication*>(QCoreApplication::instance())) return -1;
  HostWindow& w = windows_[name];
  if (!w.window) {
    w.window = w.make();
    if (!w.window) return -1;
    // First shown beside the main panel rather than over it, where that fits.
    if (PanelView* main = findPanelByResource(PANELMAIN)) {
      const QRect mainFrame = main->window->frameGeometry();
      const QRect outer(mainFrame.topRight() + QPoint(8, 24 * windowsOpened_++),
                        w.window->sizeHint().grownBy(frameOf(w.window)));
      w.window->move(onScreen(outer, main->window->screen()).topLeft());
    }
  }
  const bool shown = w.window->isVisible();
  w.window->show();
  if (!shown) {
    QWidget* window = w.window;
    placeOnceFramed(window, [window] { keepOnScreen(window); });
  }
  if (QGuiApplication::platformName() != "offscreen") w.window->raise();
  w.window->activateWindow();
  return 0;
}

QWidget* QtHost::hostWindow(const char* name) {
  const auto it = name ? windows_.find(name) : windows_.end();
  return it == windows_.end() ? nullptr : it->second.window;
}

// --- popups --------------------------------------------------------------------------

void QtHost::messageBox(const char* title, const char* text) {
  // Without an application, or in a screenshot run that nobody watches, a
  // box that waits for a click would wait for ever: it is printed instead.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !screenshotDir_.isEmpty()) {
    std::printf("%s: %s\n", title ? title : "", text ? text : "");
    std::fflush(stdout);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, qt::textFromModel(title), qt::textFromModel(text),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  popups_.push_back(&box);
  box.exec();
  popups_.pop_back();
}

void QtHost::closePopups() {
  for (QDialog* popup : popups_) popup->reject();
}

int QtHost::fileDialog(const char* dir, const char* nameOrPattern, const char* title, bool save,
                       char* path, size_t size) {
  if (!path || size == 0) {
    std::fprintf(stderr, "Qt host: file dialog without room for the path\n");
    return VAL_NO_FILE_SELECTED;
  }
  path[0] = '\0';
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return VAL_NO_FILE_SELECTED;
  const QString startDir = dir && *dir ? qt::textFromModel(dir) : QDir::currentPath();
  const QString name = qt::textFromModel(nameOrPattern);
  QFileDialog dialog(QApplication::activeWindow(), qt::textFromModel(title), startDir);
  // A name with a wildcard filters the list; any other is the name offered.
  const bool pattern = name.contains('*') || name.contains('?');
  if (pattern) dialog.setNameFilters({name, "All files (*)"});
  if (save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);  // asks before overwriting
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!name.isEmpty() && !pattern) {
      dialog.selectFile(name);
      dialog.setDefaultSuffix(QFileInfo(name).suffix());
    }
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  popups_.push_back(&dialog);
  const int answer = dialog.exec();
  popups_.pop_back();
  if (answer != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return VAL_NO_FILE_SELECTED;
  const QString chosen = dialog.selectedFiles().first();
  const QByteArray bytes = QFile::encodeName(chosen);
  if (static_cast<size_t>(bytes.size()) >= size) {
    // A shortened path would name another file.
    messageBox("File Dialog", "The chosen path is too long for the program; choose a shorter one.");
    return VAL_NO_FILE_SELECTED;
  }
  std::memcpy(path, bytes.constData(), static_cast<size_t>(bytes.size()));
  path[bytes.size()] = '\0';
  return QFileInfo::exists(chosen) ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
}

// --- loop ------------------------------------------------------------------------------

void QtHost::runLoop() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (quitPending_) {  // quit was asked for before the loop ran
    quitPending_ = false;
    return;
  }
  if (!screenshotDir_.isEmpty())
    QTimer::singleShot(0, timer_.timer(), [this] { screenshotWhenReady(0); });
  timer_.schedule();
  loopRunning_ = true;
  QApplication::exec();
  loopRunning_ = false;
  quitPending_ = false;
}

void QtHost::quitLoop() {
  if (!loopRunning_) quitPending_ = true;
  // Ends every loop that runs, a waiting message box's too, so a quit asked
  // for while the user has a box open does not wait for the user.
  if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

void QtHost::screenshotWhenReady(int waitedMs) {
  PanelView* main = findPanelByResource(PANELMAIN);
  const bool shown = main && main->window->isVisible();
  if (!shown && waitedMs < kShotWaitForMainMs) {
    QTimer::singleShot(kShotPollMs, timer_.timer(),
                       [this, waitedMs] { screenshotWhenReady(waitedMs + kShotPollMs); });
    return;
  }
  if (!shown) std::fprintf(stderr, "Screenshot: the main panel was never shown\n");
  QTimer::singleShot(kShotSettleMs, timer_.timer(), [this] {
    if (PanelView* m = findPanelByResource(PANELMAIN)) {
      const int panel = m->panel;
      ui::userKey(panel, KEY_F1);
      ui::userKey(panel, KEY_F9);
    }
    for (const auto& entry : windows_) openWindow(entry.first.c_str());
    QTimer::singleShot(kShotAfterKeysMs, timer_.timer(), [this] { takeScreenshots(); });
  });
}

void QtHost::takeScreenshots() {
  const QString dir = screenshotDir_;
  if (!QDir().mkpath(dir)) {
    std::fprintf(stderr, "Screenshot: cannot create the directory %s\n", qPrintable(dir));
    screenshotFailed_ = true;
  } else {
    for (const ShotName& shot : kShotNames) {
      PanelView* view = findPanelByResource(shot.resourceId);
      if (!view) continue;
      const QString file = QDir(dir).filePath(QString::fromLatin1(shot.file) + ".png");
      const QByteArray name = QFile::encodeName(file);
      if (qtGrabPanel(view->panel, name.constData()) == 0)
        std::printf("Screenshot: %s\n", name.constData());
      else {
        std::fprintf(stderr, "Screenshot: cannot write %s\n", name.constData());
        screenshotFailed_ = true;
      }
    }
    for (const auto& entry : windows_) {
      QWidget* window = entry.second.window;
      if (!window) continue;
      const QString file = QDir(dir).filePath(QString::fromStdString(entry.first) + ".png");
      const QByteArray name = QFile::encodeName(file);
      const QPixmap picture = window->grab();
      if (!picture.isNull() && picture.save(file, "PNG"))
        std::printf("Screenshot: %s\n", name.constData());
      else
        std::fprintf(stderr, "Screenshot: cannot write %s\n", name.constData());
    }
    std::fflush(stdout);
  }
  // The program's own exit, so the instrument's channel is closed.
  ui::userQuit();
}

}  // namespace ui

namespace ui::qt {

void refreshCtrl(int panel, int ctrl) {
  if (activeHost) activeHost->ctrlChanged(panel, ctrl);
}

CtrlView* findCtrlView(int panel, int ctrl) {
  QtHost::PanelView* view = activeHost ? activeHost->findPanel(panel) : nullptr;
  if (!view) return nullptr;
  const auto it = view->ctrls.find(ctrl);
  return it == view->ctrls.end() ? nullptr : &it->second;
}

}  // namespace ui::qt

QWidget* qtPanelWindow(int panel) {
  ui::QtHost::PanelView* view = activeHost ? activeHost->findPanel(panel) : nullptr;
  return view ? view->window : nullptr;
}

QWidget* qtCtrlWidget(int panel, int ctrl) {
  const ui::qt::CtrlView* view = ui::qt::findCtrlView(panel, ctrl);
  return view ? view->body : nullptr;
}

int qtGrabPanel(int panel, const char* pngPath) {
  QWidget* window = qtPanelWindow(panel);
  if (!window || !pngPath || !*pngPath) return -1;
  window->ensurePolished();
  window->layout()->activate();
  const QPixmap picture = window->grab();
  if (picture.isNull()) return -1;
  return picture.save(QFile::decodeName(pngPath), "PNG") ? 0 : -1;
}
