#include "app/shell.h"

#include "ui/main_uir.h"
#include "ui/runtime.h"

int panelMain = -1, panelDebug = -1, panelHelp = -1;
int helpShown = 0;
int exitInProgress = 0;

namespace {

const char* buildStamp = __DATE__ " " __TIME__;

// What every exit command does before the loop ends: no tick may touch the
// instrument once the exit has begun.
void beginExit() {
  ui::stopTimers();
  exitInProgress = 1;
}

void showHelp() {
  if (helpShown) return;
  ui::setValue(panelHelp, PANELHELP_TEXTMSG_VER, kHelpVersionText);
  ui::showPanel(panelHelp);
  helpShown = 1;
}

}  // namespace

void shellSetBuildStamp(const char* stamp) { buildStamp = stamp; }

void shellReset() {
  panelMain = panelDebug = panelHelp = -1;
  helpShown = 0;
  exitInProgress = 0;
}

int shellLoadPanels() {
  ui::bindCallback("ExitAll", ExitAll);
  ui::bindCallback("HELP_F1", HELP_F1);
  ui::bindCallback("quitpanel", quitpanel);
  ui::bindMenuCallback("file_exit", file_exit);
  ui::bindMenuCallback("file_quit", file_quit);
  ui::bindMenuCallback("open_help_panel", open_help_panel);
  if ((panelMain = ui::loadPanel(PANELMAIN)) < 0) return -1;
  if ((panelDebug = ui::loadPanel(PANELDEBUG)) < 0) return -1;
  if ((panelHelp = ui::loadPanel(PANELHELP)) < 0) return -1;
  return 0;
}

int appMain(int argc, char** argv) {
  if (ui::init(argc, argv) != UI_OK) return -1;
  if (shellLoadPanels() < 0) return -1;
  ui::setPanelTitle(panelMain, kWindowTitle);
  ui::setValue(panelMain, PANELMAIN_VER, kVersionText);
  // The stamp goes where the version text stays readable: its tool-tip.
  ui::setAttr(panelMain, PANELMAIN_VER, ATTR_TOOLTIP_TEXT, buildStamp);
  ui::showPanel(panelMain);
  ui::runLoop();
  ui::discardPanel(panelMain);
  ui::close();
  return 0;
}

int ExitAll(int panel, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) file_exit(MENUBAR, MENUBAR_MENU_FILE_Exit, nullptr, panel);
  return 0;
}

void file_exit(int, int, void*, int) {
  beginExit();
  ui::quitLoop();
}

void file_quit(int, int, void*, int) {
  beginExit();
  ui::quitLoop();
}

int HELP_F1(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) showHelp();
  return 0;
}

void open_help_panel(int, int, void*, int) { showHelp(); }

int quitpanel(int panel, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT || panel != panelHelp) return 0;
  ui::hidePanel(panelHelp);
  helpShown = 0;
  return 0;
}
