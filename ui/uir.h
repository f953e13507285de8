// The "main.uir" resource as data: one table per panel plus the menu bar.
// The run-time loads panels from these tables; the Qt host builds widgets
// from them. Control ids come from main_uir.h, and a test proves the two
// agree (ids run from 2 without gaps, in table order).
#pragma once

#include <cstddef>

namespace uir {

enum class Kind {
  Numeric,       // number field with arrows
  NumericSlide,  // slider with a scale and a number display
  RingSlide,     // slider whose positions carry text items
  Ring,          // drop-down list of text items
  String,        // one-line text field
  TextBox,       // multi-line text; setting appends
  TextMsg,       // static text; the value is the text
  Command,       // push button
  Toggle,        // two-state button
  Led,           // indicator lamp
  Decoration,    // frame without value
  Timer,         // invisible periodic callback
};

enum class Type { None, Int, UInt, Short, Float, Double, String };

// Where the host puts a control's label relative to its body.
enum class LabelAt { Above, Left, Right, None };

// How a value the user types outside the range is handled: the control
// brings it into range, or passes it on as typed to a callback that does
// its own range handling (the frequency field accepts MHz that way).
enum class UserRange { Coerce, Callback };

struct RingItem {
  const char* text;
  int value;
};

struct CtrlDef {
  int id;
  const char* name;  // the constant's name, e.g. "PANELMAIN_FREQUENCY"
  Kind kind;
  const char* label;  // label, button text, or a text message's initial text
  Type type = Type::None;
  double min = 0, max = 0, step = 0, init = 0;
  int precision = 0;  // decimals shown
  bool hex = false;
  int hexDigits = 0;  // zero-padded width when hex, 0 = no padding
  const RingItem* items = nullptr;
  int nItems = 0;
  const char* callback = nullptr;  // bound by name at load, see ui::bindCallback
  int shortcut = 0;                // key code (ui::KEY_F1 ...), 0 = none
  const char* tooltip = nullptr;
  bool indicator = false;
  double interval = 0;  // timers
  bool enabled = true;  // timers
  int top = 0, left = 0, width = 0, height = 0;
  LabelAt labelAt = LabelAt::Above;
  UserRange userRange = UserRange::Coerce;
};

struct MenuItemDef {
  int id;
  const char* name;
  const char* text;
  const char* callback;
};

struct MenuDef {
  int id;
  const char* name;
  const char* text;
  const char* callback;  // called when the menu itself is chosen (no items)
  const MenuItemDef* items;
  int nItems;
};

struct MenuBarDef {
  int id;
  const char* name;
  const MenuDef* menus;
  int nMenus;
};

struct PanelDef {
  int resourceId;
  const char* name;
  const char* title;
  int height, width, top, left;
  const MenuBarDef* menuBar;  // nullptr: none
  const CtrlDef* ctrls;
  int nCtrls;
};

// The resource's panels, looked up by resource id; nullptr when unknown.
const PanelDef* findPanel(int resourceId);
const PanelDef* const* allPanels(int* count);
const CtrlDef* findCtrl(const PanelDef* panel, int id);

}  // namespace uir
