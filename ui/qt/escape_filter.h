// Escape cancels a typed entry, in every window of the program: in a number
// field, or a text field of the program's own, whose text the user has
// edited, Escape puts back what the field showed before the edit and sends
// nothing; leaving the field afterwards sends nothing either. That Escape
// goes no further (a dialog stays open, a shortcut on Escape does not
// fire); a second one acts as usual.
//  - A field of a panel shows its control's value from the model again.
//  - Any other field gets back the text it had when the user began typing.
//    A spin box with keyboard tracking took each keystroke as a value; the
//    text put back makes its value the one before the edit again.
// Fields of item views (their delegate cancels an edit itself), editable
// combo boxes and file dialogs keep Qt's own Escape.
#pragma once

namespace ui::qt {

// Once per application object; the Qt host calls it when it starts.
void installEscapeFilter();

}  // namespace ui::qt
