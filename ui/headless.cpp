#include "ui/headless.h"

#include <cstring>

#include "ui/clock.h"
#include "ui/runtime.h"

namespace ui {

int HeadlessHost::start(int, char**) {
  if (!clockIsVirtual()) clockUseVirtual(true);
  return startStatus;
}

void HeadlessHost::messageBox(const char* title, const char* text) {
  boxes.push_back({title, text});
  if (onBox) onBox(boxes.back());
  waitInPopup();
}

void HeadlessHost::waitInPopup() {
  double end = clockSeconds() + popupWait;
  popupClosed = false;
  while (clockSeconds() < end && !popupClosed) {
    double in = nextTimerIn();
    clockAdvance(in < 0 || clockSeconds() + in > end ? end - clockSeconds() : in);
    if (onPopupStep) onPopupStep(clockSeconds());
    fireDueTimers();
  }
}

int HeadlessHost::fileDialog(const char* dir, const char* nameOrPattern, const char* title,
                             bool save, char* path, size_t size) {
  fileAsks.push_back({dir, nameOrPattern, title, save});
  waitInPopup();
  if (fileAnswers.empty()) return VAL_NO_FILE_SELECTED;
  FileAnswer a = fileAnswers.front();
  fileAnswers.pop_front();
  if (a.path.size() >= size) return VAL_NO_FILE_SELECTED;  // would not fit: as if cancelled
  std::memcpy(path, a.path.c_str(), a.path.size() + 1);
  return a.result;
}

void HeadlessHost::runLoop() {
  quit = quitBeforeLoop;
  quitBeforeLoop = false;
  if (quit) return;
  looping = true;
  double end = clockSeconds() + loopLimit;
  if (onStep) onStep(clockSeconds());
  while (!quit) {
    double in = nextTimerIn();
    if (in < 0 || clockSeconds() + in > end) break;
    clockAdvance(in);
    if (onStep) onStep(clockSeconds());
    if (quit) break;
    fireDueTimers();
  }
  looping = false;
}

}  // namespace ui
