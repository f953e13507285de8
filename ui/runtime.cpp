/*
 * Keeps the whole UI model in file-level state: panels by handle, each with controls built from
 * its resource definition, plus menu-bar handles, callbacks bound by name, and the quit and idle
 * hooks. Calls from the program change values and attributes, tell the host what changed, and
 * never run a callback. The user* calls run control and menu callbacks inside a CallbackScope,
 * which counts the callback depth. When the outermost callback leaves, a deferred quit runs;
 * otherwise the host is told that timers may be due and the idle hook runs. fireDueTimers and
 * nextTimerIn do nothing while a callback is active or the timers are stopped, so device work
 * never overlaps.
 */
#include "ui/runtime.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "ui/clock.h"
#include "ui/host.h"

namespace {

// A text box that is appended to for weeks must keep a steady size: past the
// limit the oldest lines go, a batch at a time so each append stays cheap.
constexpr size_t kTextBoxMaxLines = 10000;
// Trimming back to 9000 lines leaves room for 1000 more before the next trim. For example, at
// 10001 lines the oldest 1001 go.
constexpr size_t kTextBoxTrimTo = 9000;

// Live state of one control, seeded from its definition by loadPanel. num holds numeric, ring and
// on/off values, and text holds the text kinds. interval, enabled and nextDue (clock seconds of
// the next tick) only matter for timers, because only a timer can be enabled.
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

// A loaded panel. menuBar is its menu-bar handle, or -1 when it has none. focus is the id of the
// focused control, and 0 until one is set.
struct Panel {
  const uir::PanelDef* def;
  bool visible = false;
  int top = 0, left = 0;
  std::string title;
  std::vector<Ctrl> ctrls;
  int menuBar = -1;
  int focus = 0;
  std::map<int, MenuCallback> menuCbs;  // menu or item id -> callback
};

ui::Host* host = nullptr;
bool started = false;
// Set by stopTimers and cleared only by reset. While it is set, no timer fires and the idle hook
// no longer runs.
bool timersStopped = false;
ui::QuitHandler quitHandler = nullptr;
void (*boxObserver)(const char* title, const char* text) = nullptr;
ui::QuitHandler interruptHandler = nullptr;
bool quitAsked = false;  // during a callback; the quit handler runs after it
// Panels and menu bars share this counter. Handles start at 1 and are not reused before reset, so
// a stale handle finds nothing.
int nextHandle = 1;
std::map<int, Panel> panels;
std::map<int, int> menuBars;  // menu-bar handle -> panel handle
// Looked up only when a panel loads: binding a name later does not reach controls that are already
// loaded.
std::map<std::string, CtrlCallback> ctrlBindings;
std::map<std::string, MenuCallback> menuBindings;

// One callback at a time: the depth of callbacks under way (a callback may
// call another's function directly) and of their boxes and dialogs.
int callbackDepth = 0;
// Boxes and dialogs open at once. Above zero, user actions are refused.
int popupDepth = 0;
void (*idleHook)() = nullptr;
// Keeps the idle hook from running again when callbacks it runs itself leave.
bool inIdleHook = false;

void enterCallback() { ++callbackDepth; }
void leaveCallback();

// Runs the quit handler, or ends the loop when none is set, as a callback of its own. Its leave
// therefore still reports timers and runs the idle hook.
void runQuitHandler() {
  ++callbackDepth;
  if (quitHandler)
    quitHandler();
  else
    ui::quitLoop();
  leaveCallback();
}

// Only the outermost leave acts. A quit asked during the callback comes first: its handler runs in
// place of the timer report and idle hook, and those then follow when the quit handler's own
// callback leaves.
void leaveCallback() {
  if (--callbackDepth > 0) return;
  if (quitAsked) {
    quitAsked = false;
    runQuitHandler();
    return;
  }
  // Timers held back while the callback ran may be due now.
  if (host) host->timersChanged();
  if (idleHook && !inIdleHook && !timersStopped) {
    inIdleHook = true;
    idleHook();
    inIdleHook = false;
  }
}

// One user action is one callback, its VAL_CHANGED and COMMIT together.
struct CallbackScope {
  // The destructor leaves even on an early return, so every user* path that returns a status still
  // ends its callback.
  CallbackScope() { enterCallback(); }
  ~CallbackScope() { leaveCallback(); }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
};

// A user action that arrives from a host's loop while a callback's box or
// dialog waits would run a second device operation inside the first.
bool userRefused() { return popupDepth > 0; }

// The pointer stays valid until that panel is erased, since inserting into a std::map does not
// move other elements.
Panel* findPanel(int h) {
  auto it = panels.find(h);
  return it == panels.end() ? nullptr : &it->second;
}

// Searches the panel's controls by definition id, one by one. status tells a missing panel
// (UI_ERR_PANEL) apart from a missing control (UI_ERR_CONTROL).
Ctrl* findCtrl(int h, int id, int* status) {
  Panel* p = findPanel(h);
  if (!p) {
    *status = UI_ERR_PANEL;
    return nullptr;
  }
  for (Ctrl& c : p->ctrls)
    if (c.def->id == id) {
      *status = UI_OK;
      return &c;
    }
  *status = UI_ERR_CONTROL;
  return nullptr;
}

bool isNumeric(const Ctrl& c) {
  return c.def->kind == uir::Kind::Numeric || c.def->kind == uir::Kind::NumericSlide;
}
bool isRing(const Ctrl& c) {
  return c.def->kind == uir::Kind::Ring || c.def->kind == uir::Kind::RingSlide;
}
bool isOnOff(const Ctrl& c) {
  return c.def->kind == uir::Kind::Toggle || c.def->kind == uir::Kind::Led;
}
bool holdsNumber(const Ctrl& c) { return isNumeric(c) || isRing(c) || isOnOff(c); }
bool holdsText(const Ctrl& c) {
  return c.def->kind == uir::Kind::String || c.def->kind == uir::Kind::TextBox ||
         c.def->kind == uir::Kind::TextMsg;
}

// The limits of the control's data type; a value never leaves them.
void typeLimits(uir::Type t, double* lo, double* hi) {
  switch (t) {
    case uir::Type::Int:
      *lo = INT_MIN, *hi = INT_MAX;
      return;
    case uir::Type::UInt:
      *lo = 0, *hi = UINT_MAX;
      return;
    case uir::Type::Short:
      *lo = SHRT_MIN, *hi = SHRT_MAX;
      return;
    case uir::Type::Float:
      *lo = -FLT_MAX, *hi = FLT_MAX;
      return;
    // Double, and any other type, get the full double range.
    default:
      *lo = -DBL_MAX, *hi = DBL_MAX;
      return;
  }
}

// Brings v into [lo, hi] and rounds it as the data type stores it. Float
// controls keep 32-bit values: callers compare against float arithmetic.
double toType(uir::Type t, double v, double lo, double hi) {
  // The caller's range is narrowed to the type's own. With Short and max 100000, hi becomes 32767.
  // Integer types then truncate toward zero, so 2.9 stores 2 and -2.9 stores -2.
  double tlo, thi;
  typeLimits(t, &tlo, &thi);
  lo = std::max(lo, tlo);
  hi = std::min(hi, thi);
  v = std::clamp(v, lo, hi);
  switch (t) {
    case uir::Type::Int:
    case uir::Type::UInt:
    case uir::Type::Short:
      return std::trunc(v);
    case uir::Type::Float:
      return static_cast<float>(v);
    default:
      return v;
  }
}

double roundBound(uir::Type t, double v) {
  // Float bounds are held as floats so a stored float can never round past them.
  return t == uir::Type::Float ? static_cast<float>(v) : v;
}

// Compares item values exactly. The first matching item wins, and -1 means none matched.
int ringFind(const Ctrl& c, double v) {
  for (int i = 0; i < c.def->nItems; ++i)
    if (c.def->items[i].value == v) return i;
  return -1;
}

void notifyCtrl(int panel, int ctrl) {
  if (host) host->ctrlChanged(panel, ctrl);
}

// Stores a number the way the control keeps it. NaN, or a ring value that
// is not an item, leaves the control as it was.
int storeNumber(int panel, Ctrl& c, double v, bool coerce) {
  // With coerce false, the value is still held to the type's limits but not to the control's min
  // and max. A ring ignores coerce. A toggle or LED stores 1 for any nonzero value, so 0.5 becomes
  // 1.
  if (std::isnan(v)) return UI_ERR_TYPE;
  if (isRing(c)) {
    if (ringFind(c, v) < 0) return UI_ERR_NO_ITEM;
    c.num = v;
  } else if (isOnOff(c)) {
    c.num = v != 0 ? 1 : 0;
  } else if (coerce) {
    c.num = toType(c.def->type, v, c.min, c.max);
  } else {
    c.num = toType(c.def->type, v, -DBL_MAX, DBL_MAX);
  }
  // The host is told even when the stored value did not move.
  notifyCtrl(panel, c.def->id);
  return UI_OK;
}

void appendText(Ctrl& c, const char* text) {
  c.text += text;
  // Counts only the newlines of the appended text, so lines stays a running total without a
  // rescan.
  c.lines += std::count(text, text + std::strlen(text), '\n');
  if (c.lines <= kTextBoxMaxLines) return;
  // Example: at 10003 lines, 1003 lines drop and 9000 remain. Each pass moves pos just past one
  // more newline, and all of that text goes in one erase. drop is always fewer than the newlines
  // held, so find never runs off the end.
  size_t drop = c.lines - kTextBoxTrimTo;
  size_t pos = 0;
  for (size_t n = 0; n < drop; ++n) pos = c.text.find('\n', pos) + 1;
  c.text.erase(0, pos);
  c.lines -= drop;
}

// The program's path: the value is always coerced to the control's range, and no callback runs.
int setNumber(int panel, int ctrl, double v) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  if (!holdsNumber(*c)) return UI_ERR_TYPE;
  return storeNumber(panel, *c, v, true);
}

template <typename T>
int getNumber(int panel, int ctrl, T* out) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  if (!holdsNumber(*c)) return UI_ERR_TYPE;
  // The stored double is clamped into the caller's type before the cast. A control holding 70000
  // reads as 32767 into a short, and a negative value reads as 0 into an unsigned.
  double lo = std::numeric_limits<T>::lowest(), hi = std::numeric_limits<T>::max();
  *out = static_cast<T>(std::clamp(c->num, lo, hi));
  return UI_OK;
}

// Copies at most size-1 bytes and always terminates: with size 4, "hello" gives "hel". A null
// buffer or a size of zero writes nothing.
void copyText(const std::string& s, char* buf, size_t size) {
  if (!buf || size == 0) return;
  size_t n = std::min(s.size(), size - 1);
  std::memcpy(buf, s.data(), n);
  buf[n] = '\0';
}

// A control without a callback still returns UI_OK. Each call opens its own scope. After a timer
// tick this makes the outermost leave report to the host and run the idle hook. Under a user
// action the depth is already above zero, so it just nests.
int callCtrl(int panel, int ctrl, int event) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  if (c->cb) {
    CallbackScope scope;
    c->cb(panel, ctrl, event, nullptr, 0, 0);
  }
  return UI_OK;
}

// A user change: VAL_CHANGED when the stored value moved, then COMMIT when
// the action is final. The control is looked up again between the two
// because a callback may discard its panel.
int userChange(int panel, int ctrl, double v, bool coerce, bool commit, bool commitOnlyIfChanged) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  // Indicators take no user value.
  if (!holdsNumber(*c) || c->def->indicator) return UI_ERR_TYPE;
  double before = c->num;
  st = storeNumber(panel, *c, v, coerce);
  if (st != UI_OK) return st;
  // Compares the stored value after coercion. A value clamped to a max it already sat at gives no
  // VAL_CHANGED.
  bool changed = c->num != before;
  if (changed) callCtrl(panel, ctrl, EVENT_VAL_CHANGED);
  // Steps pass commitOnlyIfChanged, so an arrow press at a limit commits nothing. A typed value or
  // a toggle commits even when nothing changed.
  if (commit && (changed || !commitOnlyIfChanged)) callCtrl(panel, ctrl, EVENT_COMMIT);
  return UI_OK;
}

int setAttrNumber(int panel, int ctrl, CtrlAttr attr, double v) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  // NaN is refused before any attribute, so it never reaches a bound, a color or an interval.
  if (std::isnan(v)) return UI_ERR_TYPE;
  bool timer = c->def->kind == uir::Kind::Timer;
  switch (attr) {
    case ATTR_VISIBLE:
      c->visible = v != 0;
      break;
    case ATTR_TEXT_COLOR:
      c->textColor = static_cast<int>(v);
      break;
    case ATTR_TEXT_BGCOLOR:
      c->bgColor = static_cast<int>(v);
      break;
    case ATTR_MIN_VALUE:
    case ATTR_MAX_VALUE: {
      if (!isNumeric(*c)) return UI_ERR_ATTR;
      // The new bound is rounded the way the type stores it. If it crosses the other bound, both
      // become it: setting min to 50 on a range of 0..10 gives 50..50. The value is then pulled
      // into the new range, with no callback.
      double b = roundBound(c->def->type, toType(c->def->type, v, -DBL_MAX, DBL_MAX));
      (attr == ATTR_MIN_VALUE ? c->min : c->max) = b;
      if (c->min > c->max) (attr == ATTR_MIN_VALUE ? c->max : c->min) = b;
      c->num = toType(c->def->type, c->num, c->min, c->max);
      break;
    }
    case ATTR_INCR_VALUE:
      if (!isNumeric(*c)) return UI_ERR_ATTR;
      // The step is kept positive; userStep supplies the direction.
      c->incr = roundBound(c->def->type, std::fabs(v));
      break;
    case ATTR_INTERVAL:
      // Refuses zero and negative intervals. The next tick is counted from now, so a new interval
      // restarts the wait.
      if (!timer || !(v > 0)) return UI_ERR_ATTR;
      c->interval = v;
      c->nextDue = ui::clockSeconds() + v;
      if (host) host->timersChanged();
      break;
    case ATTR_ENABLED:
      if (!timer) return UI_ERR_ATTR;
      // Enabling a stopped timer waits a full interval from now. Enabling one that is already
      // running keeps its due time.
      if (v != 0 && !c->enabled) c->nextDue = ui::clockSeconds() + c->interval;
      c->enabled = v != 0;
      if (host) host->timersChanged();
      break;
    default:
      return UI_ERR_ATTR;
  }
  notifyCtrl(panel, ctrl);
  return UI_OK;
}

}  // namespace

namespace ui {

void setHost(Host* h) { host = h; }

// Any nonzero result from the host's start is a failure. started then stays false, so close never
// stops a host that did not start.
int init(int argc, char** argv) {
  if (!host) return UI_ERR_NO_HOST;
  int st = host->start(argc, argv);
  started = st == 0;
  return started ? UI_OK : UI_ERR_NO_HOST;
}

void close() {
  while (!panels.empty()) discardPanel(panels.begin()->first);
  if (host && started) host->stop();
  started = false;
}

void reset() {
  // Drops everything without a call to the host, because the host is forgotten as well.
  panels.clear();
  menuBars.clear();
  ctrlBindings.clear();
  menuBindings.clear();
  host = nullptr;
  started = false;
  timersStopped = false;
  quitHandler = nullptr;
  interruptHandler = nullptr;
  quitAsked = false;
  callbackDepth = popupDepth = 0;
  idleHook = nullptr;
  inIdleHook = false;
  boxObserver = nullptr;
  nextHandle = 1;
}

void bindCallback(const char* name, CtrlCallback fn) { ctrlBindings[name] = fn; }
void bindMenuCallback(const char* name, MenuCallback fn) { menuBindings[name] = fn; }

int loadPanel(int resourceId) {
  const uir::PanelDef* def = uir::findPanel(resourceId);
  if (!def) return UI_ERR_PANEL;
  // Handles come from the shared counter and are never reused before reset.
  int h = nextHandle++;
  Panel& p = panels[h];
  p.def = def;
  p.top = def->top;
  p.left = def->left;
  p.title = def->title;
  p.ctrls.reserve(def->nCtrls);
  double now = clockSeconds();
  for (int i = 0; i < def->nCtrls; ++i) {
    const uir::CtrlDef& d = def->ctrls[i];
    Ctrl c;
    c.def = &d;
    c.min = roundBound(d.type, d.min);
    c.max = roundBound(d.type, d.max);
    c.incr = roundBound(d.type, d.step);
    c.tooltip = d.tooltip ? d.tooltip : "";
    c.interval = d.interval;
    // Only a timer with a positive interval starts enabled. Every control's nextDue is set one
    // interval after load time, but only timers read it.
    c.enabled = d.kind == uir::Kind::Timer && d.enabled && d.interval > 0;
    c.nextDue = now + d.interval;
    if (d.kind == uir::Kind::TextMsg) c.text = d.label ? d.label : "";
    // Numeric values are brought into their type and range. Rings and on/off controls keep init as
    // written, so a ring can start on a value that is no item; ringIndex then reports
    // UI_ERR_NO_ITEM.
    if (isNumeric(c))
      c.num = toType(d.type, d.init, c.min, c.max);
    else if (holdsNumber(c))
      c.num = d.init;
    // A name without a binding leaves cb null, and such a control never gets a callback or a timer
    // tick.
    if (d.callback) {
      auto it = ctrlBindings.find(d.callback);
      if (it != ctrlBindings.end()) c.cb = it->second;
    }
    p.ctrls.push_back(std::move(c));
  }
  if (def->menuBar) {
    // The menu bar takes its own handle from the same counter, mapped back to the panel for
    // userMenu.
    p.menuBar = nextHandle++;
    menuBars[p.menuBar] = h;
    const uir::MenuBarDef* mb = def->menuBar;
    // Menus and items share one id map. A null or unbound name leaves no entry, so userMenu
    // answers UI_ERR_CONTROL for it.
    auto bind = [&p](int id, const char* name) {
      if (!name) return;
      auto it = menuBindings.find(name);
      if (it != menuBindings.end()) p.menuCbs[id] = it->second;
    };
    for (int m = 0; m < mb->nMenus; ++m) {
      bind(mb->menus[m].id, mb->menus[m].callback);
      for (int i = 0; i < mb->menus[m].nItems; ++i)
        bind(mb->menus[m].items[i].id, mb->menus[m].items[i].callback);
    }
  }
  if (host) {
    host->panelLoaded(h);
    host->timersChanged();
  }
  return h;
}

// The host hears of the discard while the panel still exists. Afterwards timersChanged lets the
// host drop the ticks of the panel's timers.
int discardPanel(int panel) {
  Panel* p = findPanel(panel);
  if (!p) return UI_ERR_PANEL;
  if (host) host->panelDiscarded(panel);
  if (p->menuBar > 0) menuBars.erase(p->menuBar);
  panels.erase(panel);
  if (host) host->timersChanged();
  return UI_OK;
}

static int changePanel(int panel, void (*change)(Panel&)) {
  Panel* p = findPanel(panel);
  if (!p) return UI_ERR_PANEL;
  change(*p);
  if (host) host->panelChanged(panel);
  return UI_OK;
}

int showPanel(int panel) {
  return changePanel(panel, [](Panel& p) { p.visible = true; });
}
int hidePanel(int panel) {
  return changePanel(panel, [](Panel& p) { p.visible = false; });
}

int movePanel(int panel, int top, int left) {
  Panel* p = findPanel(panel);
  if (!p) return UI_ERR_PANEL;
  p->top = top;
  p->left = left;
  if (host) host->panelChanged(panel);
  return UI_OK;
}

int setPanelTitle(int panel, const char* title) {
  Panel* p = findPanel(panel);
  if (!p) return UI_ERR_PANEL;
  p->title = title ? title : "";
  if (host) host->panelChanged(panel);
  return UI_OK;
}

int panelMenuBar(int panel) {
  Panel* p = findPanel(panel);
  if (!p) return UI_ERR_PANEL;
  // Returns UI_ERR_CONTROL rather than a handle when the panel has no menu bar.
  return p->menuBar > 0 ? p->menuBar : UI_ERR_CONTROL;
}

// Every numeric overload goes through double, which holds any int, unsigned or short exactly.
int setValue(int panel, int ctrl, int v) { return setNumber(panel, ctrl, v); }
int setValue(int panel, int ctrl, unsigned v) { return setNumber(panel, ctrl, v); }
int setValue(int panel, int ctrl, short v) { return setNumber(panel, ctrl, v); }
int setValue(int panel, int ctrl, float v) { return setNumber(panel, ctrl, v); }
int setValue(int panel, int ctrl, double v) { return setNumber(panel, ctrl, v); }

int setValue(int panel, int ctrl, const char* text) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  if (!holdsText(*c)) return UI_ERR_TYPE;
  // Null text counts as empty. A text box appends it, while a string or text message is replaced.
  if (!text) text = "";
  if (c->def->kind == uir::Kind::TextBox)
    appendText(*c, text);
  else
    c->text = text;
  notifyCtrl(panel, ctrl);
  return UI_OK;
}

int getValue(int panel, int ctrl, int* v) { return getNumber(panel, ctrl, v); }
int getValue(int panel, int ctrl, unsigned* v) { return getNumber(panel, ctrl, v); }
int getValue(int panel, int ctrl, short* v) { return getNumber(panel, ctrl, v); }
int getValue(int panel, int ctrl, float* v) { return getNumber(panel, ctrl, v); }
int getValue(int panel, int ctrl, double* v) { return getNumber(panel, ctrl, v); }

int getValue(int panel, int ctrl, char* buf, size_t size) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  if (!holdsText(*c)) return UI_ERR_TYPE;
  copyText(c->text, buf, size);
  return UI_OK;
}

int valueLength(int panel, int ctrl, size_t* len) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  if (!holdsText(*c)) return UI_ERR_TYPE;
  *len = c->text.size();
  return UI_OK;
}

int setAttr(int panel, int ctrl, CtrlAttr attr, int v) {
  return setAttrNumber(panel, ctrl, attr, v);
}
int setAttr(int panel, int ctrl, CtrlAttr attr, double v) {
  return setAttrNumber(panel, ctrl, attr, v);
}

int setAttr(int panel, int ctrl, CtrlAttr attr, const char* text) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  // Only the tooltip takes text.
  if (attr != ATTR_TOOLTIP_TEXT) return UI_ERR_ATTR;
  c->tooltip = text ? text : "";
  notifyCtrl(panel, ctrl);
  return UI_OK;
}

int getAttr(int panel, int ctrl, CtrlAttr attr, double* v) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  bool timer = c->def->kind == uir::Kind::Timer;
  switch (attr) {
    case ATTR_VISIBLE:
      *v = c->visible;
      return UI_OK;
    case ATTR_TEXT_COLOR:
      *v = c->textColor;
      return UI_OK;
    case ATTR_TEXT_BGCOLOR:
      *v = c->bgColor;
      return UI_OK;
    case ATTR_MIN_VALUE:
    case ATTR_MAX_VALUE:
    case ATTR_INCR_VALUE:
      if (!isNumeric(*c)) return UI_ERR_ATTR;
      *v = attr == ATTR_MIN_VALUE ? c->min : attr == ATTR_MAX_VALUE ? c->max : c->incr;
      return UI_OK;
    case ATTR_INTERVAL:
      if (!timer) return UI_ERR_ATTR;
      *v = c->interval;
      return UI_OK;
    case ATTR_ENABLED:
      if (!timer) return UI_ERR_ATTR;
      *v = c->enabled;
      return UI_OK;
    default:
      return UI_ERR_ATTR;
  }
}

int getAttr(int panel, int ctrl, CtrlAttr attr, int* v) {
  double d;
  int st = getAttr(panel, ctrl, attr, &d);
  // The value is clamped to int before the cast, so an interval of 1e10 reads as INT_MAX.
  if (st == UI_OK) *v = static_cast<int>(std::clamp(d, double(INT_MIN), double(INT_MAX)));
  return st;
}

int getAttr(int panel, int ctrl, CtrlAttr attr, char* buf, size_t size) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  if (attr != ATTR_TOOLTIP_TEXT) return UI_ERR_ATTR;
  copyText(c->tooltip, buf, size);
  return UI_OK;
}

// The control must exist, but focus is only recorded and the host told. userFocus records the same
// thing without telling the host.
int setFocus(int panel, int ctrl) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  findPanel(panel)->focus = ctrl;
  if (host) host->focusChanged(panel, ctrl);
  return UI_OK;
}

int getFocus(int panel, int* ctrl) {
  Panel* p = findPanel(panel);
  if (!p) return UI_ERR_PANEL;
  *ctrl = p->focus;
  return UI_OK;
}

void setBoxObserver(void (*fn)(const char* title, const char* text)) { boxObserver = fn; }

int messageBox(const char* title, const char* text) {
  // The observer sees every box, even with no host and after a quit was asked. Once quitAsked is
  // set, the box itself is skipped.
  if (boxObserver) boxObserver(title ? title : "", text ? text : "");
  if (!host) return UI_ERR_NO_HOST;
  if (quitAsked) return UI_OK;  // nobody is left to read it
  // While the host's box is open, popupDepth makes user actions return UI_ERR_BUSY.
  ++popupDepth;
  host->messageBox(title ? title : "", text ? text : "");
  --popupDepth;
  return UI_OK;
}

int fileDialog(const char* dir, const char* nameOrPattern, const char* title, bool save, char* path,
               size_t size) {
  // path is emptied first, so every early return leaves it empty and terminated.
  copyText("", path, size);
  if (!host || !path || size == 0 || quitAsked) return VAL_NO_FILE_SELECTED;
  ++popupDepth;
  int r = host->fileDialog(dir ? dir : "", nameOrPattern ? nameOrPattern : "", title ? title : "",
                           save, path, size);
  --popupDepth;
  // The last byte is terminated whatever the host wrote. Any result other than the two selections
  // becomes no file, with an empty path.
  path[size - 1] = '\0';
  if (r != VAL_EXISTING_FILE_SELECTED && r != VAL_NEW_FILE_SELECTED) {
    path[0] = '\0';
    return VAL_NO_FILE_SELECTED;
  }
  return r;
}

int runLoop() {
  if (!host) return UI_ERR_NO_HOST;
  host->runLoop();
  return UI_OK;
}

void quitLoop() {
  if (host) host->quitLoop();
}

void stopTimers() {
  // Telling the host lets it stop its tick, because nextTimerIn now returns -1.
  timersStopped = true;
  if (host) host->timersChanged();
}

bool callbackActive() { return callbackDepth > 0; }

bool runAsCallback(void (*fn)(void*), void* data) {
  if (callbackActive() || !fn) return false;
  CallbackScope scope;
  fn(data);
  return true;
}

void setIdleHook(void (*fn)()) { idleHook = fn; }

void fireDueTimers() {
  // A nested loop (a box a callback opened) fires nothing; the tick that
  // fell due meanwhile fires once the callback has returned.
  if (timersStopped || callbackActive()) return;
  double now = clockSeconds();
  // Due controls are collected first and called afterwards, because a callback may discard a panel
  // or change timers. callCtrl looks each control up again, so one that was discarded just returns
  // UI_ERR_PANEL.
  std::vector<std::pair<int, int>> due;
  for (auto& [h, p] : panels)
    for (Ctrl& c : p.ctrls)
      if (c.enabled && c.cb && c.nextDue <= now) {
        // A tick that ran long is not made up for with a burst of ticks.
        c.nextDue += c.interval;
        // Example: interval 1, due at 10, now 12.5. 11 is already past, so the next tick is at
        // 13.5.
        if (c.nextDue <= now) c.nextDue = now + c.interval;
        due.emplace_back(h, c.def->id);
      }
  for (auto [h, id] : due) {
    // A tick's callback that calls stopTimers ends the rest of the batch.
    if (timersStopped) return;
    callCtrl(h, id, EVENT_TIMER_TICK);
  }
}

double nextTimerIn() {
  // Timers without a callback never count. An overdue timer gives 0, and -1 tells the host to stop
  // its tick.
  if (timersStopped || callbackActive()) return -1;
  double now = clockSeconds(), next = -1;
  for (auto& [h, p] : panels)
    for (Ctrl& c : p.ctrls)
      if (c.enabled && c.cb) {
        double in = std::max(0.0, c.nextDue - now);
        if (next < 0 || in < next) next = in;
      }
  return next;
}

int userSetValue(int panel, int ctrl, double v, bool commit) {
  if (userRefused()) return UI_ERR_BUSY;
  CallbackScope scope;
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  // The control's range is left unenforced only when its definition leaves range checks to the
  // callback and a callback is bound. Otherwise the value is clamped as setValue clamps it.
  bool coerce = !(c->def->userRange == uir::UserRange::Callback && c->cb);
  return userChange(panel, ctrl, v, coerce, commit, false);
}

int userSetText(int panel, int ctrl, const char* text, bool commit) {
  if (userRefused()) return UI_ERR_BUSY;
  CallbackScope scope;
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  // Only an editable string control takes typed text.
  if (c->def->kind != uir::Kind::String || c->def->indicator) return UI_ERR_TYPE;
  std::string next = text ? text : "";
  bool changed = next != c->text;
  c->text = std::move(next);
  // The host is told even when the text is unchanged. COMMIT runs whenever commit is set, changed
  // or not.
  notifyCtrl(panel, ctrl);
  if (changed) callCtrl(panel, ctrl, EVENT_VAL_CHANGED);
  if (commit) callCtrl(panel, ctrl, EVENT_COMMIT);
  return UI_OK;
}

int userStep(int panel, int ctrl, int direction) {
  if (userRefused()) return UI_ERR_BUSY;
  CallbackScope scope;
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  // Even a zero step has opened and will close a scope, so the outermost leave still reports and
  // runs the idle hook.
  if (direction == 0) return UI_OK;
  int dir = direction > 0 ? 1 : -1;
  if (isRing(*c)) {
    // A ring whose value is no item has index -1, so a step either way lands on item 0. At either
    // end the index stays put, userChange sees no change, and nothing commits.
    int i = std::clamp(ringFind(*c, c->num) + dir, 0, c->def->nItems - 1);
    return userChange(panel, ctrl, c->def->items[i].value, true, true, true);
  }
  if (!isNumeric(*c)) return UI_ERR_TYPE;
  // A numeric step moves by incr, clamped to the range. An incr of 0 changes nothing and commits
  // nothing.
  return userChange(panel, ctrl, c->num + dir * c->incr, true, true, true);
}

int userPress(int panel, int ctrl) {
  if (userRefused()) return UI_ERR_BUSY;
  CallbackScope scope;
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  // A toggle flips, 0 to 1 or 1 to 0, so it always gives VAL_CHANGED and then COMMIT.
  if (c->def->kind == uir::Kind::Toggle) return userChange(panel, ctrl, !c->num, true, true, false);
  if (c->def->kind != uir::Kind::Command) return UI_ERR_TYPE;
  return callCtrl(panel, ctrl, EVENT_COMMIT);
}

int userKey(int panel, int key) {
  Panel* p = findPanel(panel);
  if (!p) return UI_ERR_PANEL;
  if (!p->visible) return UI_ERR_PANEL;  // a hidden window is never the active one
  for (const Ctrl& c : p->ctrls)
    if (c.def->shortcut == key && key != 0) return userPress(panel, c.def->id);
  return UI_ERR_CONTROL;
}

int userMenu(int menuBar, int itemOrMenu) {
  auto mb = menuBars.find(menuBar);
  if (mb == menuBars.end()) return UI_ERR_PANEL;
  int panel = mb->second;
  // Never null here: discardPanel and reset remove menuBars entries along with their panels.
  Panel* p = findPanel(panel);
  auto it = p->menuCbs.find(itemOrMenu);
  if (it == p->menuCbs.end()) return UI_ERR_CONTROL;
  // Unknown items are answered before the busy check, so only real callbacks are refused as busy.
  if (userRefused()) return UI_ERR_BUSY;
  CallbackScope scope;
  it->second(menuBar, itemOrMenu, nullptr, panel);
  return UI_OK;
}

int userFocus(int panel, int ctrl) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  findPanel(panel)->focus = ctrl;
  return UI_OK;
}

void setQuitHandler(QuitHandler handler) { quitHandler = handler; }
void setInterruptHandler(QuitHandler handler) { interruptHandler = handler; }

int userQuit() {
  // Outside a callback the quit runs at once. Inside one it is only recorded, and further requests
  // do nothing until leaveCallback runs the quit handler.
  if (!callbackActive()) {
    runQuitHandler();
    return UI_OK;
  }
  if (quitAsked) return UI_OK;
  quitAsked = true;
  if (interruptHandler) interruptHandler();
  // Closing open popups lets the waiting callback return and reach its leave.
  if (host && popupDepth > 0) host->closePopups();
  return UI_OK;
}

int panelState(int panel, PanelState* out) {
  Panel* p = findPanel(panel);
  if (!p) return UI_ERR_PANEL;
  *out = {p->def, p->visible, p->top, p->left, p->title.c_str()};
  return UI_OK;
}

int ctrlState(int panel, int ctrl, CtrlState* out) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  *out = {c->def,          c->num,     c->text.c_str(),    c->visible,
          c->textColor,    c->bgColor, c->tooltip.c_str(), c->min,
          c->max,          c->incr,    c->interval,        c->enabled,
          c->cb != nullptr};
  return UI_OK;
}

int ringIndex(int panel, int ctrl) {
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  if (!isRing(*c)) return UI_ERR_TYPE;
  int i = ringFind(*c, c->num);
  // Returns UI_ERR_NO_ITEM when the stored value is no item, for example a ring whose initial
  // value matched nothing.
  return i < 0 ? UI_ERR_NO_ITEM : i;
}

int panelOfMenuBar(int menuBar) {
  auto it = menuBars.find(menuBar);
  return it == menuBars.end() ? UI_ERR_PANEL : it->second;
}

}  // namespace ui
