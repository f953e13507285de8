// A host without a screen, for tests and tools: it records message boxes,
// answers file dialogs from a script, and runs the event loop on the virtual
// clock, firing each timer at its due time.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/host.h"

namespace ui {

class HeadlessHost : public Host {
 public:
  struct Box {
    std::string title, text;
  };
  struct FileAsk {
    std::string dir, nameOrPattern, title;
    bool save;
  };
  struct FileAnswer {
    int result;
    std::string path;
  };

  std::vector<Box> boxes;
  std::vector<FileAsk> fileAsks;
  std::deque<FileAnswer> fileAnswers;  // empty: the user cancels
  int startStatus = 0;                 // what start() reports
  // The loop ends after this much virtual time even if nobody quits it, so a
  // test can never hang; and at once when no timer will ever fire.
  double loopLimit = 60.0;
  // Called before each timer firing with the virtual time it fires at; tests
  // act as the user here. Also called once when the loop starts.
  std::function<void(double now)> onStep;
  std::function<void(const Box&)> onBox;
  // Virtual seconds a box or dialog stays open. Meanwhile the host runs its
  // loop as a real one does: due timers are offered to the run-time, and
  // onPopupStep (the user acting while the popup waits) sees the time pass.
  double popupWait = 0;
  std::function<void(double now)> onPopupStep;

  int start(int argc, char** argv) override;
  void messageBox(const char* title, const char* text) override;
  int fileDialog(const char* dir, const char* nameOrPattern, const char* title, bool save,
                 char* path, size_t size) override;
  void runLoop() override;
  void quitLoop() override {
    quit = true;
    if (!looping) quitBeforeLoop = true;
  }
  void closePopups() override { popupClosed = true; }
  bool quitRequested() const { return quit; }

 private:
  void waitInPopup();
  bool quit = false;
  bool looping = false;
  bool quitBeforeLoop = false;  // the next loop returns at once
  bool popupClosed = false;
};

}  // namespace ui
