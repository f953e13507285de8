// The widgets of one control, built from its table entry, and the two ways
// they talk to the model: showCtrl copies the model's state into them, and
// their user actions go to the run-time's user* calls, after which the host
// shows the control again through refreshCtrl. Internal to the Qt host.
#pragma once

#include <string>

#include "ui/uir.h"

class QLabel;
class QPlainTextEdit;
class QSlider;
class QString;
class QWidget;

namespace ui::qt {

class NumberBox;

struct CtrlView {
  int panel = 0;
  int ctrl = 0;
  const uir::CtrlDef* def = nullptr;
  QWidget* body = nullptr;      // named after the constant; nullptr for a timer
  QLabel* label = nullptr;      // the label beside the body, when there is one
  NumberBox* number = nullptr;  // numeric field, or the number of a numeric slide
  QSlider* slider = nullptr;    // numeric slide and ring slide
  QLabel* itemText = nullptr;   // the selected item of a ring slide
  QPlainTextEdit* textBox = nullptr;
  std::string shownText;  // what a text box holds, so an append adds only the tail
  // The numeric slide's scale: positions 0..slidePositions run from min to
  // max; with a step, each step has slideSub positions so the handle shows
  // values between steps while a drag lands on whole steps.
  double slideMin = 0, slideMax = 0, slideStep = 0;  // step 0: no whole steps
  int slideSub = 1, slidePositions = 1;
};

// Creates the control's widgets on the panel's client area (decorations are
// expected to be built before the rest so they sit behind them).
void buildCtrl(QWidget* client, int panel, const uir::CtrlDef* def, CtrlView* view);

// Brings the widgets in line with ui::ctrlState, reporting nothing back.
void showCtrl(CtrlView* view);

// The control a widget belongs to (the widget itself or one of its parents
// is a control's body); false for any other widget.
bool ctrlOfWidget(const QWidget* w, int* panel, int* ctrl);

// Text from the model: UTF-8, or Latin-1 where it is not valid UTF-8 (a
// degree sign may come as the single byte 0xB0).
QString textFromModel(const char* text);

// Implemented by the host: the view of a control of a loaded panel, or
// nullptr (the panel may have been discarded by a callback meanwhile).
CtrlView* findCtrlView(int panel, int ctrl);

// Implemented by the host: shows the model's state of a control again after
// a user action. The panel may be gone by then (a callback can discard it).
void refreshCtrl(int panel, int ctrl);

}  // namespace ui::qt
