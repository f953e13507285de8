#include "ui/qt/escape_filter.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

#include "ui/qt/qt_controls.h"

namespace ui::qt {
namespace {

// The line edit the user types into when o is a typed field whose Escape
// is ours, else nullptr.
QLineEdit* typedField(QObject* o) {
  QLineEdit* edit = nullptr;
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(o))
    edit = spin->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
  else if (auto* line = qobject_cast<QLineEdit*>(o);
           line && !qobject_cast<QAbstractSpinBox*>(line->parent()))
    edit = line;
  if (!edit || edit->isReadOnly()) return nullptr;
  for (QWidget* w = edit->parentWidget(); w; w = w->parentWidget())
    if (qobject_cast<QAbstractItemView*>(w) || qobject_cast<QComboBox*>(w) ||
        qobject_cast<QFileDialog*>(w))
      return nullptr;
  return edit;
}

bool isEscape(const QKeyEvent* k) {
  return k->key() == Qt::Key_Escape && (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

class EscapeFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    const QEvent::Type type = e->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::FocusIn &&
        type != QEvent::FocusOut && type != QEvent::MouseButtonPress && type != QEvent::Wheel)
      return false;
    QLineEdit* edit = typedField(o);
    if (!edit) return false;
    auto* widget = static_cast<QWidget*>(o);
    int panel = 0, ctrl = 0;
    const bool model = ctrlOfWidget(widget, &panel, &ctrl);
    switch (type) {
      case QEvent::FocusIn:
        remember(edit);
        return false;
      case QEvent::FocusOut:
        forget();
        return false;
      case QEvent::MouseButtonPress:
      case QEvent::Wheel:
        // A spin box's arrows and wheel step from what was typed: the entry
        // is final. (A click into its text goes to the line edit.)
        if (qobject_cast<QAbstractSpinBox*>(o)) forget();
        return false;
      case QEvent::ShortcutOverride:
        // The field takes the key, so that no shortcut on Escape fires.
        if (!isEscape(static_cast<QKeyEvent*>(e)) || !cancellable(edit, model)) return false;
        e->accept();
        return true;
      default:
        break;
    }
    const auto* key = static_cast<QKeyEvent*>(e);
    if (isEscape(key)) {
      if (!cancellable(edit, model)) return false;
      if (model) {
        refreshCtrl(panel, ctrl);  // the model's value, the field unmodified
        edit->setModified(false);
      } else {
        edit->setText(before_);
        edit->setModified(false);
      }
      edit->selectAll();
      return true;
    }
    const int k = key->key();
    const bool steps =
        k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_PageUp || k == Qt::Key_PageDown;
    if (k == Qt::Key_Return || k == Qt::Key_Enter || (steps && qobject_cast<QAbstractSpinBox*>(o)))
      forget();  // what was typed is sent, or a step taken from it: the entry is final
    else if (edit != field_ || !edit->isModified())
      remember(edit);  // the first key of an edit: what the field showed before it
    return false;
  }

 private:
  bool cancellable(QLineEdit* edit, bool model) const {
    return edit->isModified() && (model || edit == field_);
  }
  void remember(QLineEdit* edit) {
    field_ = edit;
    before_ = edit->text();
  }
  void forget() { field_ = nullptr; }

  QPointer<QLineEdit> field_;  // the field being edited
  QString before_;             // its text before the edit
};

}  // namespace

void installEscapeFilter() {
  static QPointer<EscapeFilter> filter;
  if (filter || !qApp) return;
  filter = new EscapeFilter(qApp);
  qApp->installEventFilter(filter);
}

}  // namespace ui::qt
