// The run-time's model as its files share it: panels and controls with
// their values, attributes and callbacks. runtime.cpp keeps the values and
// attributes, runtime_loop.cpp the callbacks, timers and the loop,
// runtime_popups.cpp the message boxes and file dialogs. Not for callers of
// the run-time: they use ui/runtime.h.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "ui/host.h"
#include "ui/runtime.h"

namespace ui::model {

// A text box that is appended to for weeks must keep a steady size: past the
// limit the oldest lines go, a batch at a time so each append stays cheap.
constexpr size_t kTextBoxMaxLines = 10000;
constexpr size_t kTextBoxTrimTo = 9000;

struct Ctrl {
  const uir::CtrlDef* def;
  double num = 0;
  std::string text;
  size_t lines = 0;  // newlines held by a text box
  bool visible = true;
  int textColor = -1, bgColor = -1;
  std::string tooltip;
  double min = 0, max = 0, incr = 0;
  double interval = 0;
  bool enabled = false;
  double nextDue = 0;
  CtrlCallback cb = nullptr;
};

struct Panel {
  const uir::PanelDef* def;
  bool visible = false;
  int top = 0, left = 0;
  std::string title;
  std::vector<Ctrl> ctrls;
  int menuBar = -1;
  int focus = 0;
  std::map<int, MenuCallback> menuCbs;  // menu or item id -> callback
  std::map<int, bool> dimmed;           // menu item id -> dimmed
};

extern Host* host;
extern std::map<int, Panel> panels;
extern std::map<int, int> menuBars;  // menu-bar handle -> panel handle

Panel* findPanel(int h);
Ctrl* findCtrl(int h, int id, int* status);
bool isNumeric(const Ctrl& c);
bool isRing(const Ctrl& c);
bool holdsNumber(const Ctrl& c);
int ringFind(const Ctrl& c, double v);
void notifyCtrl(int panel, int ctrl);  // tells the host
// Stores a number the way the control keeps it (coerced into its range
// when coerce is set); tells the host.
int storeNumber(int panel, Ctrl& c, double v, bool coerce);
void copyText(const std::string& s, char* buf, size_t size);

// The one-callback-at-a-time rule (runtime_loop.cpp).
extern bool timersStopped;
extern int popupDepth;  // boxes and dialogs of callbacks that wait
extern bool quitAsked;  // during a callback; the quit handler runs after it
void resetLoop();

}  // namespace ui::model
