#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "ui/clock.h"
#include "ui/host.h"
#include "ui/runtime.h"
#include "ui/runtime_model.h"

namespace ui::model {

bool timersStopped = false;
int popupDepth = 0;
bool quitAsked = false;

}  // namespace ui::model

namespace {

using namespace ui::model;

// Read by signal handlers, hence an atomic that needs no lock.
std::atomic<bool> exitHasBegun{false};
static_assert(std::atomic<bool>::is_always_lock_free);

ui::QuitHandler quitHandler = nullptr;
ui::QuitHandler interruptHandler = nullptr;

// One callback at a time: the depth of callbacks under way (a callback may
// call another's function directly); model::popupDepth counts their boxes and dialogs.
int callbackDepth = 0;
void (*idleHook)() = nullptr;
bool inIdleHook = false;
ui::UserGuard userGuard = nullptr;

struct TimedCall {
  int id;
  double at;
  void (*fn)(void*);
  void* data;
};
std::vector<TimedCall> timedCalls;
int nextCallId = 1;

void enterCallback() { ++callbackDepth; }
void leaveCallback();

void runQuitHandler() {
  ++callbackDepth;
  if (quitHandler)
    quitHandler();
  else
    ui::quitLoop();
  leaveCallback();
}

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
  CallbackScope() { enterCallback(); }
  ~CallbackScope() { leaveCallback(); }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
};

// A user action that arrives from a host's loop while a callback's box or
// dialog waits would run a second device operation inside the first.
bool userRefused() { return popupDepth > 0; }

// The program's guard refused a change: the control stays, and the host
// shows it again over what the user typed or dragged.
bool guardRefuses(int panel, int ctrl) {
  if (!userGuard || !userGuard(panel, ctrl)) return false;
  notifyCtrl(panel, ctrl);
  return true;
}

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
  if (!holdsNumber(*c) || c->def->indicator) return UI_ERR_TYPE;
  double before = c->num;
  st = storeNumber(panel, *c, v, coerce);
  if (st != UI_OK) return st;
  bool changed = c->num != before;
  if (changed) callCtrl(panel, ctrl, EVENT_VAL_CHANGED);
  if (commit && (changed || !commitOnlyIfChanged)) callCtrl(panel, ctrl, EVENT_COMMIT);
  return UI_OK;
}

}  // namespace

namespace ui {

using namespace model;

void model::resetLoop() {
  timersStopped = false;
  quitHandler = nullptr;
  interruptHandler = nullptr;
  quitAsked = false;
  exitHasBegun = false;
  callbackDepth = popupDepth = 0;
  idleHook = nullptr;
  inIdleHook = false;
  userGuard = nullptr;
  timedCalls.clear();
  nextCallId = 1;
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
  std::vector<std::pair<int, int>> due;
  for (auto& [h, p] : panels)
    for (Ctrl& c : p.ctrls)
      if (c.enabled && c.cb && c.nextDue <= now) {
        // A tick that ran long is not made up for with a burst of ticks.
        c.nextDue += c.interval;
        if (c.nextDue <= now) c.nextDue = now + c.interval;
        due.emplace_back(h, c.def->id);
      }
  for (auto [h, id] : due) {
    if (timersStopped) return;
    callCtrl(h, id, EVENT_TIMER_TICK);
  }
  // The calls due now, in time order; each leaves the list before it runs
  // (it may schedule another, which waits for the next firing, or cancel one).
  std::vector<TimedCall> dueCalls;
  for (const TimedCall& c : timedCalls)
    if (c.at <= now) dueCalls.push_back(c);
  std::stable_sort(dueCalls.begin(), dueCalls.end(),
                   [](const TimedCall& a, const TimedCall& b) { return a.at < b.at; });
  for (const TimedCall& call : dueCalls) {
    if (timersStopped || callbackActive()) return;
    int id = call.id;
    if (std::erase_if(timedCalls, [id](const TimedCall& c) { return c.id == id; }) == 0) continue;
    CallbackScope scope;
    call.fn(call.data);
  }
}

int callAt(double at, void (*fn)(void*), void* data) {
  if (!fn) return 0;
  int id = nextCallId++;
  timedCalls.push_back({id, at, fn, data});
  if (host) host->timersChanged();
  return id;
}

void cancelCall(int id) {
  std::erase_if(timedCalls, [id](const TimedCall& c) { return c.id == id; });
  if (host) host->timersChanged();
}

double nextTimerIn() {
  if (timersStopped || callbackActive()) return -1;
  double now = clockSeconds(), next = -1;
  for (auto& [h, p] : panels)
    for (Ctrl& c : p.ctrls)
      if (c.enabled && c.cb) {
        double in = std::max(0.0, c.nextDue - now);
        if (next < 0 || in < next) next = in;
      }
  for (const TimedCall& c : timedCalls) {
    double in = std::max(0.0, c.at - now);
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
  if (guardRefuses(panel, ctrl)) return UI_ERR_LOCKED;
  bool coerce = !(c->def->userRange == uir::UserRange::Callback && c->cb);
  return userChange(panel, ctrl, v, coerce, commit, false);
}

int userSetText(int panel, int ctrl, const char* text, bool commit) {
  if (userRefused()) return UI_ERR_BUSY;
  CallbackScope scope;
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  if (c->def->kind != uir::Kind::String || c->def->indicator) return UI_ERR_TYPE;
  if (guardRefuses(panel, ctrl)) return UI_ERR_LOCKED;
  std::string next = text ? text : "";
  bool changed = next != c->text;
  c->text = std::move(next);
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
  if (direction == 0) return UI_OK;
  if (guardRefuses(panel, ctrl)) return UI_ERR_LOCKED;
  int dir = direction > 0 ? 1 : -1;
  if (isRing(*c)) {
    int i = std::clamp(ringFind(*c, c->num) + dir, 0, c->def->nItems - 1);
    return userChange(panel, ctrl, c->def->items[i].value, true, true, true);
  }
  if (!isNumeric(*c)) return UI_ERR_TYPE;
  return userChange(panel, ctrl, c->num + dir * c->incr, true, true, true);
}

int userPress(int panel, int ctrl) {
  if (userRefused()) return UI_ERR_BUSY;
  CallbackScope scope;
  int st;
  Ctrl* c = findCtrl(panel, ctrl, &st);
  if (!c) return st;
  if (c->def->kind == uir::Kind::Toggle) {
    if (guardRefuses(panel, ctrl)) return UI_ERR_LOCKED;
    return userChange(panel, ctrl, !c->num, true, true, false);
  }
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
  Panel* p = findPanel(panel);
  auto it = p->menuCbs.find(itemOrMenu);
  if (it == p->menuCbs.end()) return UI_ERR_CONTROL;
  if (p->dimmed[itemOrMenu]) return UI_ERR_DIMMED;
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

void setUserGuard(UserGuard guard) { userGuard = guard; }

void setQuitHandler(QuitHandler handler) { quitHandler = handler; }
void setInterruptHandler(QuitHandler handler) { interruptHandler = handler; }

void markExitBegun() { exitHasBegun = true; }
bool exitBegun() { return exitHasBegun; }

int userQuit() {
  if (!callbackActive()) {
    runQuitHandler();
    return UI_OK;
  }
  if (quitAsked) return UI_OK;
  quitAsked = true;
  if (interruptHandler) interruptHandler();
  if (host && popupDepth > 0) host->closePopups();
  return UI_OK;
}

}  // namespace ui
