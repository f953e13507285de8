// The user-interface run-time: a model of panels, controls, timers and
// popups with no toolkit in it. A host (Qt for the program, headless for
// tests) shows the model and feeds user actions back through the user*
// calls below. Values the program sets never call a callback; user actions
// call them with EVENT_VAL_CHANGED for each change and EVENT_COMMIT when the
// change is final.
//
// Every call returns 0 (UI_OK) or a negative status; a bad handle or control
// id is an error, never a crash.
#pragma once

#include <cstddef>

#include "ui/uir.h"

inline constexpr int EVENT_COMMIT = 1;
inline constexpr int EVENT_VAL_CHANGED = 2;
inline constexpr int EVENT_TIMER_TICK = 20;

inline constexpr int UI_OK = 0;
inline constexpr int UI_ERR_PANEL = -1;    // no such resource or handle
inline constexpr int UI_ERR_CONTROL = -2;  // no such control on the panel
inline constexpr int UI_ERR_TYPE = -3;     // value or attribute does not fit the control
inline constexpr int UI_ERR_NO_ITEM = -4;  // ring value that is not an item
inline constexpr int UI_ERR_ATTR = -5;     // attribute the control does not have
inline constexpr int UI_ERR_NO_HOST = -6;  // run-time not started
inline constexpr int UI_ERR_BUSY = -7;     // a callback's box or dialog waits: action refused

// A menu item the user cannot choose now; a host window the host does not have.
inline constexpr int UI_ERR_DIMMED = -8;
inline constexpr int UI_ERR_NO_WINDOW = -9;
// A user change the program's guard refused (a run drives the control).
inline constexpr int UI_ERR_LOCKED = -10;

enum CtrlAttr {
  ATTR_VISIBLE = 1,
  ATTR_TEXT_COLOR,
  ATTR_TEXT_BGCOLOR,
  ATTR_TOOLTIP_TEXT,
  ATTR_MIN_VALUE,
  ATTR_MAX_VALUE,
  ATTR_INCR_VALUE,
  ATTR_INTERVAL,  // timers, seconds
  ATTR_ENABLED,   // timers
};

inline constexpr int KEY_F1 = 0x1001;
inline constexpr int KEY_F9 = 0x1009;

// Control callback: panel, control, event, callback data, two event words.
using CtrlCallback = int (*)(int panel, int control, int event, void* data, int eventData1,
                             int eventData2);
// Menu callback: menu bar, item (the menu's own id when a menu without items
// is chosen), callback data, panel.
using MenuCallback = void (*)(int menuBar, int menuItem, void* data, int panel);

// File dialog results.
inline constexpr int VAL_NO_FILE_SELECTED = 0;
inline constexpr int VAL_EXISTING_FILE_SELECTED = 1;
inline constexpr int VAL_NEW_FILE_SELECTED = 2;

namespace ui {

class Host;

// --- start and close --------------------------------------------------------
void setHost(Host* host);         // before init; the host outlives the run-time
int init(int argc, char** argv);  // starts the host; UI_OK or negative
void close();                     // discards every panel, forgets the host
void reset();                     // back to the start state (tests)

// Callbacks are named in the panel tables and bound by name before loading.
// A name that is never bound leaves its control without a callback.
void bindCallback(const char* name, CtrlCallback fn);
void bindMenuCallback(const char* name, MenuCallback fn);

// --- panels -------------------------------------------------------------------
int loadPanel(int resourceId);  // handle > 0, or negative
int discardPanel(int panel);
int showPanel(int panel);
int hidePanel(int panel);
int movePanel(int panel, int top, int left);
int setPanelTitle(int panel, const char* title);
int panelMenuBar(int panel);  // menu-bar handle, or negative when it has none

// --- control values -------------------------------------------------------------
// Numeric values are converted to the control's type and brought into its
// range; a float control keeps 32-bit precision. A ring is set by item value.
// A text box appends.
int setValue(int panel, int ctrl, int v);
int setValue(int panel, int ctrl, unsigned v);
int setValue(int panel, int ctrl, short v);
int setValue(int panel, int ctrl, float v);
int setValue(int panel, int ctrl, double v);
int setValue(int panel, int ctrl, const char* text);
int getValue(int panel, int ctrl, int* v);
int getValue(int panel, int ctrl, unsigned* v);
int getValue(int panel, int ctrl, short* v);
int getValue(int panel, int ctrl, float* v);
int getValue(int panel, int ctrl, double* v);
int getValue(int panel, int ctrl, char* buf, size_t size);  // always terminated
// Text box and string contents can be long; the length without terminator.
int valueLength(int panel, int ctrl, size_t* len);

// --- attributes -----------------------------------------------------------------
int setAttr(int panel, int ctrl, CtrlAttr attr, int v);
int setAttr(int panel, int ctrl, CtrlAttr attr, double v);
int setAttr(int panel, int ctrl, CtrlAttr attr, const char* text);
int getAttr(int panel, int ctrl, CtrlAttr attr, int* v);
int getAttr(int panel, int ctrl, CtrlAttr attr, double* v);
int getAttr(int panel, int ctrl, CtrlAttr attr, char* buf, size_t size);
int setFocus(int panel, int ctrl);
int getFocus(int panel, int* ctrl);

// --- popups -------------------------------------------------------------------------
int messageBox(const char* title, const char* text);  // modal, returns when dismissed
// Called with each box's title and text before the host shows it; nullptr: none.
void setBoxObserver(void (*fn)(const char* title, const char* text));
// Fills path (always terminated) and returns VAL_NO_FILE_SELECTED,
// VAL_EXISTING_FILE_SELECTED or VAL_NEW_FILE_SELECTED.
int fileDialog(const char* dir, const char* nameOrPattern, const char* title, bool save, char* path,
               size_t size);

// --- menu items ---------------------------------------------------------------------
// A dimmed item is shown but cannot be chosen; userMenu refuses it.
int setMenuItemDimmed(int menuBar, int item, bool dimmed);
int menuItemDimmed(int menuBar, int item, bool* dimmed);

// --- host windows -------------------------------------------------------------------
// Windows that are no panel of the resource (a plot, a view onto the virtual
// instrument) belong to the host; the program asks for them by name. The
// host opens the window, or brings it to the front if it is open.
bool hasWindow(const char* name);
int openWindow(const char* name);  // UI_OK, or UI_ERR_NO_WINDOW

// --- event loop and timers ----------------------------------------------------------
int runLoop();  // returns once quitLoop is called
void quitLoop();
void stopTimers();  // no timer callback runs any more
// Runs the callbacks of the timers that are due on the run-time's clock and
// schedules their next tick. Hosts call it from their loop.
void fireDueTimers();
// Seconds from now until the next enabled timer or call is due (0 when
// overdue), or a negative value when none will fire.
double nextTimerIn();

// Work of the program's own that a time on the clock starts and that is no
// timer control of a panel (a step list's next point): fn(data) runs once,
// as a callback under the rule below, at the first firing of due timers at
// or after `at`. Returns an id (> 0) for cancelCall. Stopped timers stop
// these too.
int callAt(double at, void (*fn)(void*), void* data);
void cancelCall(int id);  // an id that has run or is unknown is ignored

// --- one callback at a time ------------------------------------------------------------
// Device operations never overlap: while one callback runs, no timer fires and
// no user action starts another. A host may still run its loop while a box or
// dialog waits; user actions then return UI_ERR_BUSY and timers wait. A timer
// that fell due meanwhile fires once after the callback returns.

// True while a callback is under way (control, menu, timer, a start-up step, or work a host runs
// through runAsCallback), including while one of its boxes or dialogs waits.
bool callbackActive();
// Runs fn(data) as a callback under the same rule; returns false without running it when another
// callback is under way.
bool runAsCallback(void (*fn)(void*), void* data);
// Called each time the outermost callback returns, so a host can run work it deferred. Callbacks
// the hook itself runs do not call it again: it drains its own queue. Not called once the timers
// are stopped (the program is ending).
void setIdleHook(void (*fn)());

// --- user actions (hosts only) ------------------------------------------------------
// Each runs the control's or menu's callback as a callback (see above), or
// returns UI_ERR_BUSY while a callback's box or dialog waits. Called from
// inside a running callback (a remote command acting as the user), they run
// as part of it.
// The value a user typed or picked; VAL_CHANGED when it changed, then COMMIT
// when commit is set.
int userSetValue(int panel, int ctrl, double v, bool commit);
int userSetText(int panel, int ctrl, const char* text, bool commit);
// One arrow or slider step up (+1) or down (-1); a step is final.
int userStep(int panel, int ctrl, int direction);
// A button press or a toggle flip.
int userPress(int panel, int ctrl);
// A key pressed while the panel is the active window; sent to the control
// whose shortcut it is. UI_ERR_CONTROL when no control has that key.
int userKey(int panel, int key);
// A menu or menu item chosen on a menu bar.
int userMenu(int menuBar, int itemOrMenu);
// A check the program puts on user changes of values: asked before
// userSetValue, userSetText, userStep or userPress (a toggle) changes a control (including such a
// call from inside a callback); true refuses the change, which then returns
// UI_ERR_LOCKED with the control as it was (the host shows it again).
// nullptr: none; reset() removes it.
using UserGuard = bool (*)(int panel, int ctrl);
void setUserGuard(UserGuard guard);
int userFocus(int panel, int ctrl);
// The user asked the program to end: the main window's close box, a logout
// or a termination signal. Outside a callback, runs the handler the program
// set (or else just ends the loop) as a callback. While a callback is under
// way, the quit waits for it: the interrupt handler runs at once, so that
// the interrupted work can stop at its next device call; the open box or
// dialog closes, and any the callback opens later returns at once (a dialog
// as cancelled); the quit handler runs once the callback has returned.
using QuitHandler = void (*)();
void setQuitHandler(QuitHandler handler);
void setInterruptHandler(QuitHandler handler);
int userQuit();
// The program's exit has begun (its settings are being saved): from now on a
// host lets further termination signals wait for it. Set by the program's
// exit commands; only reset() clears it. exitBegun() may be called from a
// signal handler.
void markExitBegun();
bool exitBegun();

// --- what hosts read ----------------------------------------------------------------
struct PanelState {
  const uir::PanelDef* def;
  bool visible;
  int top, left;
  const char* title;
};
struct CtrlState {
  const uir::CtrlDef* def;
  double num;        // numeric, ring, toggle and LED value
  const char* text;  // string, text box and text message value
  bool visible;
  int textColor, bgColor;  // 24-bit RGB, -1 = the host's default
  const char* tooltip;
  double min, max, incr;
  double interval;
  bool enabled;
  bool hasCallback;
};
int panelState(int panel, PanelState* out);
int ctrlState(int panel, int ctrl, CtrlState* out);
int ringIndex(int panel, int ctrl);  // selected item index, or negative
int panelOfMenuBar(int menuBar);

}  // namespace ui
