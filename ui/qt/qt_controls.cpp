#include "ui/qt/qt_controls.h"

#include <QAbstractSlider>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextCursor>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/runtime.h"

namespace ui::qt {

namespace {

constexpr int kNumberWidth = 70;  // the number or item text at the right of a slide
constexpr int kLabelGap = 4;      // between a side label and the body
constexpr int kLabelLine = 15;    // height of one line of a label above the body
// Spin boxes misbehave with infinite bounds; a table's "no limit" becomes this.
constexpr double kWideRange = 1e15;
// Positions along a numeric slide at least; a slide of more steps has no whole steps.
constexpr int kSlideResolution = 1000;

const char* const kPanelProperty = "qt4410Panel";
const char* const kCtrlProperty = "qt4410Ctrl";

QColor rgb(int color) { return QColor((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF); }

double clampWide(double v) { return std::clamp(v, -kWideRange, kWideRange); }

}  // namespace

// A number field whose value belongs to the model: typing, arrows and keys
// go to the run-time, which coerces the value and calls the callback; the
// field then shows what the model holds. It accepts any number as typed, so
// an out-of-range entry reaches the model instead of being refused by Qt.
class NumberBox : public QDoubleSpinBox {
 public:
  NumberBox(int panel, int ctrl, const uir::CtrlDef* def, QWidget* parent)
      : QDoubleSpinBox(parent), panel_(panel), ctrl_(ctrl), def_(def) {
    setLocale(QLocale::c());
    setKeyboardTracking(false);
    setDecimals(def->hex ? 0 : std::max(def->precision, 0));
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    if (def->indicator) {
      setReadOnly(true);
      setButtonSymbols(QAbstractSpinBox::NoButtons);
    }
  }

  void showValue(double v, double min, double max) {
    const QSignalBlocker block(this);
    if (def_->userRange == uir::UserRange::Callback)
      setRange(-kWideRange, kWideRange);
    else
      setRange(clampWide(min), clampWide(max));
    setValue(clampWide(v));
    // setValue leaves the text alone when the value is unchanged, yet the
    // field may still hold a rejected entry.
    lineEdit()->setText(textFromValue(value()));
    lineEdit()->setModified(false);
  }

 protected:
  QValidator::State validate(QString& input, int&) const override {
    QString s = input.trimmed();
    if (def_->hex) {
      if (s.startsWith("0x", Qt::CaseInsensitive)) s = s.mid(2);
      static const QRegularExpression hexDigits("^[0-9A-Fa-f]{0,16}$");
      if (!hexDigits.match(s).hasMatch()) return QValidator::Invalid;
      return s.isEmpty() ? QValidator::Intermediate : QValidator::Acceptable;
    }
    double v = 0;
    if (parseDecimal(s, &v)) return QValidator::Acceptable;
    static const QRegularExpression partial("^[+-]?[0-9]*\\.?[0-9]*([eE][+-]?[0-9]*)?$");
    return partial.match(s).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
  }

  void fixup(QString&) const override {}

  double valueFromText(const QString& text) const override {
    double v = 0;
    return parse(text, &v) ? v : value();
  }

  QString textFromValue(double v) const override {
    if (!def_->hex) return QLocale::c().toString(v, 'f', decimals());
    long long n = std::llround(v);
    // Negative ints show as their 32-bit pattern, as a register would.
    if (n < 0) n += 1LL << 32;
    return QString::number(static_cast<qulonglong>(std::max(n, 0LL)), 16)
        .toUpper()
        .rightJustified(def_->hexDigits, '0');
  }

  void stepBy(int steps) override {
    if (steps == 0 || isReadOnly()) return;
    // An arrow after typing acts on the typed value, not on the old one.
    if (lineEdit()->isModified() && !commitTyped()) return;
    const int panel = panel_, ctrl = ctrl_;  // this may be deleted by the callback
    ui::userStep(panel, ctrl, steps > 0 ? 1 : -1);
    refreshCtrl(panel, ctrl);
  }

  void keyPressEvent(QKeyEvent* e) override {
    if (!isReadOnly() && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
      commitTyped();
      selectAll();  // the next entry replaces this one
      e->accept();
      return;
    }
    QDoubleSpinBox::keyPressEvent(e);
  }

  void focusOutEvent(QFocusEvent* e) override {
    if (!isReadOnly() && lineEdit()->isModified()) commitTyped();
    QDoubleSpinBox::focusOutEvent(e);
  }

 private:
  bool parse(const QString& text, double* v) const {
    QString s = text.trimmed();
    if (!def_->hex) return parseDecimal(s, v);
    if (s.startsWith("0x", Qt::CaseInsensitive)) s = s.mid(2);
    bool ok = false;
    const qulonglong n = s.toULongLong(&ok, 16);
    if (!ok) return false;
    // An int field takes a 32-bit pattern typed in hex as its negative value.
    if (def_->type == uir::Type::Int && n > 0x7FFFFFFFULL && n <= 0xFFFFFFFFULL)
      *v = static_cast<double>(static_cast<long long>(n) - (1LL << 32));
    else
      *v = static_cast<double>(n);
    return true;
  }

  static bool parseDecimal(const QString& s, double* v) {
    bool ok = false;
    *v = QLocale::c().toDouble(s, &ok);
    return ok && std::isfinite(*v);
  }

  // Sends the typed value as final; false when the text is no number (the
  // model's value is shown again).
  bool commitTyped() {
    double v = 0;
    const bool ok = parse(lineEdit()->text(), &v);
    // Cleared first: a callback that opens a dialog takes the focus away,
    // and the focus-out must not send the same entry a second time.
    lineEdit()->setModified(false);
    const int panel = panel_, ctrl = ctrl_;
    if (ok) ui::userSetValue(panel, ctrl, v, true);
    refreshCtrl(panel, ctrl);
    return ok;
  }

  int panel_, ctrl_;
  const uir::CtrlDef* def_;
};

// An indicator lamp; it only shows its value.
class Lamp : public QWidget {
 public:
  explicit Lamp(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }
  void setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double d = std::max(4, std::min(width(), height()) - 2);
    const QRectF r((width() - d) / 2, (height() - d) / 2, d, d);
    QRadialGradient g(r.center() - QPointF(d / 6, d / 6), d / 2);
    g.setColorAt(0, on_ ? QColor(190, 255, 190) : QColor(92, 110, 92));
    g.setColorAt(1, on_ ? QColor(0, 200, 0) : QColor(36, 52, 36));
    p.setBrush(g);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.drawEllipse(r);
  }

 private:
  bool on_ = false;
};

namespace {

// --- numeric slide positions ---------------------------------------------

void fitSlide(CtrlView* v, double min, double max, double step) {
  min = clampWide(min);
  max = clampWide(max);
  if (max < min) max = min;
  const double steps = step > 0 ? std::ceil((max - min) / step - 1e-9) : 0;
  v->slideMin = min;
  v->slideMax = max;
  if (steps >= 1 && steps <= kSlideResolution) {
    v->slideStep = step;
    v->slideSub = static_cast<int>(std::ceil(kSlideResolution / steps));
    v->slidePositions = static_cast<int>(steps) * v->slideSub;
  } else {
    v->slideStep = 0;
    v->slideSub = 1;
    v->slidePositions = kSlideResolution;
  }
}

// The value a handle's position stands for, at the control's precision: a
// drag moves smoothly between the steps, which are for arrows and keys.
double slideValue(const CtrlView* v, int position) {
  double value = v->slideMin + (v->slideMax - v->slideMin) * position / v->slidePositions;
  if (!v->def->hex) {
    const double scale = std::pow(10.0, std::clamp(v->def->precision, 0, 9));
    value = std::round(value * scale) / scale;
  }
  return std::clamp(value, v->slideMin, v->slideMax);
}

int slidePosition(const CtrlView* v, double value) {
  if (!(v->slideMax > v->slideMin)) return 0;
  const double p = v->slideStep > 0
                       ? (value - v->slideMin) / v->slideStep * v->slideSub
                       : (value - v->slideMin) / (v->slideMax - v->slideMin) * v->slidePositions;
  if (!(p > 0)) return 0;
  return p >= v->slidePositions ? v->slidePositions : static_cast<int>(std::lround(p));
}

// About this many ticks along a numeric slide, on whole steps where it has them.
int slideTickInterval(const CtrlView* v, int ticks) {
  if (v->slideStep <= 0) return std::max(1, v->slidePositions / ticks);
  const int steps = v->slidePositions / v->slideSub;
  return v->slideSub * std::max(1, (steps + ticks - 1) / ticks);
}

// The value a slider's current position stands for; false when the control
// is gone.
bool sliderValue(int panel, int ctrl, const QSlider* slider, double* value) {
  const CtrlView* v = findCtrlView(panel, ctrl);
  if (!v) return false;
  const int pos = slider->sliderPosition();
  if (v->def->kind != uir::Kind::RingSlide) {
    *value = slideValue(v, pos);
    return true;
  }
  if (pos < 0 || pos >= v->def->nItems) return false;
  *value = v->def->items[pos].value;
  return true;
}

// --- colours ----------------------------------------------------------------

void applyColors(QWidget* w, QPalette::ColorRole textRole, QPalette::ColorRole bgRole,
                 int textColor, int bgColor, int litColor = -1) {
  QPalette p;  // inherits every role that is not set below
  if (textColor >= 0) p.setColor(textRole, rgb(textColor));
  const int bg = bgColor >= 0 ? bgColor : litColor;
  if (bg >= 0) p.setColor(bgRole, rgb(bg));
  w->setPalette(p);
  if (bgRole == QPalette::Window) w->setAutoFillBackground(bg >= 0);
}

// --- building ----------------------------------------------------------------

void markCtrl(QWidget* w, int panel, int ctrl) {
  w->setProperty(kPanelProperty, panel);
  w->setProperty(kCtrlProperty, ctrl);
}

void placeLabel(QWidget* client, const uir::CtrlDef* def, CtrlView* view) {
  if (!def->label || !*def->label || def->labelAt == uir::LabelAt::None) return;
  auto* label = new QLabel(textFromModel(def->label), client);
  label->setObjectName(QString::fromLatin1(def->name) + "_label");
  label->setTextFormat(Qt::PlainText);
  const QStringList lines = label->text().split('\n');
  int textWidth = 0;
  for (const QString& line : lines)
    textWidth = std::max(textWidth, label->fontMetrics().horizontalAdvance(line));
  textWidth += 2;
  const int linesHeight = kLabelLine * static_cast<int>(lines.size());
  const int bodyMid = def->top + def->height / 2;
  const int sideHeight = std::max(def->height, linesHeight);
  switch (def->labelAt) {
    case uir::LabelAt::Above:
      label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
      label->setGeometry(def->left, def->top - linesHeight, std::max(def->width, textWidth),
                         linesHeight);
      break;
    case uir::LabelAt::Left:
      label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      label->setGeometry(def->left - kLabelGap - textWidth, bodyMid - sideHeight / 2, textWidth,
                         sideHeight);
      break;
    case uir::LabelAt::Right:
      label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      label->setGeometry(def->left + def->width + kLabelGap, bodyMid - sideHeight / 2, textWidth,
                         sideHeight);
      break;
    case uir::LabelAt::None:
      break;
  }
  view->label = label;
}

// A slider with a number or item text in the right part of the body.
QSlider* buildSlider(QWidget* body, const uir::CtrlDef* def) {
  auto* slider = new QSlider(Qt::Horizontal, body);
  slider->setGeometry(0, 0, std::max(10, def->width - kNumberWidth - kLabelGap), def->height);
  slider->setTickPosition(QSlider::TicksBelow);
  slider->setTracking(true);
  if (def->indicator) slider->setEnabled(false);
  return slider;
}

QRect numberRect(const uir::CtrlDef* def, int hintHeight) {
  const int h = std::min(def->height, hintHeight);
  return QRect(std::max(0, def->width - kNumberWidth), (def->height - h) / 2,
               std::min(kNumberWidth, def->width), h);
}

void connectSlider(QSlider* slider, int panel, int ctrl, bool numeric) {
  // Dragging reports each new position, releasing makes it final.
  auto sendPosition = [=](bool commit) {
    double v = 0;
    if (!sliderValue(panel, ctrl, slider, &v)) return;
    ui::userSetValue(panel, ctrl, v, commit);
    refreshCtrl(panel, ctrl);
  };
  QObject::connect(slider, &QSlider::sliderMoved, slider, [=](int) { sendPosition(false); });
  QObject::connect(slider, &QSlider::sliderReleased, slider, [=] { sendPosition(true); });
  // Keys, wheel and clicks beside the handle are final at once. The slider
  // has moved already, but refreshCtrl puts it where the model says before
  // Qt takes the position over as its value.
  QObject::connect(slider, &QAbstractSlider::actionTriggered, slider, [=](int action) {
    if (slider->isSliderDown()) return;
    if (numeric && (action == QAbstractSlider::SliderSingleStepAdd ||
                    action == QAbstractSlider::SliderSingleStepSub)) {
      ui::userStep(panel, ctrl, action == QAbstractSlider::SliderSingleStepAdd ? 1 : -1);
      refreshCtrl(panel, ctrl);
      return;
    }
    sendPosition(true);
  });
}

QWidget* buildBody(QWidget* client, int panel, int ctrl, const uir::CtrlDef* def, CtrlView* view) {
  switch (def->kind) {
    case uir::Kind::Numeric: {
      view->number = new NumberBox(panel, ctrl, def, client);
      return view->number;
    }
    case uir::Kind::NumericSlide: {
      auto* body = new QWidget(client);
      view->slider = buildSlider(body, def);
      view->number = new NumberBox(panel, ctrl, def, body);
      view->number->setGeometry(numberRect(def, view->number->sizeHint().height()));
      body->setFocusProxy(view->number);
      connectSlider(view->slider, panel, ctrl, true);
      return body;
    }
    case uir::Kind::RingSlide: {
      auto* body = new QWidget(client);
      view->slider = buildSlider(body, def);
      view->slider->setRange(0, std::max(0, def->nItems - 1));
      view->slider->setPageStep(1);
      view->slider->setTickInterval(1);
      view->itemText = new QLabel(body);
      view->itemText->setTextFormat(Qt::PlainText);
      view->itemText->setGeometry(numberRect(def, 20));
      body->setFocusProxy(view->slider);
      connectSlider(view->slider, panel, ctrl, false);
      return body;
    }
    case uir::Kind::Ring: {
      auto* combo = new QComboBox(client);
      for (int i = 0; i < def->nItems; ++i) combo->addItem(textFromModel(def->items[i].text));
      QObject::connect(combo, &QComboBox::activated, combo, [=](int index) {
        if (index >= 0 && index < def->nItems)
          ui::userSetValue(panel, ctrl, def->items[index].value, true);
        refreshCtrl(panel, ctrl);
      });
      if (def->indicator) combo->setEnabled(false);
      return combo;
    }
    case uir::Kind::String: {
      auto* edit = new QLineEdit(client);
      edit->setReadOnly(def->indicator);
      auto commit = [=](bool onlyIfEdited) {
        if (edit->isReadOnly() || (onlyIfEdited && !edit->isModified())) return;
        // Cleared first so a dialog opened by the callback, which takes the
        // focus away, does not send the entry again.
        edit->setModified(false);
        ui::userSetText(panel, ctrl, edit->text().toUtf8().constData(), true);
        refreshCtrl(panel, ctrl);
      };
      QObject::connect(edit, &QLineEdit::returnPressed, edit, [=] { commit(false); });
      QObject::connect(edit, &QLineEdit::editingFinished, edit, [=] { commit(true); });
      return edit;
    }
    case uir::Kind::TextBox: {
      view->textBox = new QPlainTextEdit(client);
      view->textBox->setReadOnly(true);
      view->textBox->setLineWrapMode(QPlainTextEdit::NoWrap);
      return view->textBox;
    }
    case uir::Kind::TextMsg: {
      auto* label = new QLabel(client);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      label->setWordWrap(def->height >= 2 * label->fontMetrics().lineSpacing());
      return label;
    }
    case uir::Kind::Command: {
      auto* button = new QPushButton(textFromModel(def->label), client);
      button->setAutoDefault(false);
      QObject::connect(button, &QPushButton::clicked, button, [=] {
        ui::userPress(panel, ctrl);
        refreshCtrl(panel, ctrl);
      });
      return button;
    }
    case uir::Kind::Toggle: {
      auto* button = new QPushButton(textFromModel(def->label), client);
      button->setCheckable(true);
      button->setAutoDefault(false);
      if (def->indicator) button->setEnabled(false);
      // Qt has flipped the button already; the model decides, and the
      // refresh shows its verdict.
      QObject::connect(button, &QPushButton::clicked, button, [=] {
        ui::userPress(panel, ctrl);
        refreshCtrl(panel, ctrl);
      });
      return button;
    }
    case uir::Kind::Led:
      return new Lamp(client);
    case uir::Kind::Decoration: {
      auto* frame = new QFrame(client);
      frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      return frame;
    }
    case uir::Kind::Timer:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

QString textFromModel(const char* text) {
  if (!text) return QString();
  const QString utf8 = QString::fromUtf8(text);
  // A replacement character that the text does not itself contain means the
  // bytes were not UTF-8.
  if (utf8.contains(QChar::ReplacementCharacter) && !std::strstr(text, "\xEF\xBF\xBD"))
    return QString::fromLatin1(text);
  return utf8;
}

bool ctrlOfWidget(const QWidget* w, int* panel, int* ctrl) {
  for (; w; w = w->parentWidget()) {
    const QVariant c = w->property(kCtrlProperty);
    if (c.isValid()) {
      *panel = w->property(kPanelProperty).toInt();
      *ctrl = c.toInt();
      return true;
    }
    if (w->isWindow()) break;
  }
  return false;
}

void buildCtrl(QWidget* client, int panel, const uir::CtrlDef* def, CtrlView* view) {
  view->panel = panel;
  view->ctrl = def->id;
  view->def = def;
  view->body = buildBody(client, panel, def->id, def, view);
  if (!view->body) return;
  view->body->setObjectName(QString::fromLatin1(def->name));
  view->body->setGeometry(def->left, def->top, def->width, def->height);
  markCtrl(view->body, panel, def->id);
  placeLabel(client, def, view);
  fitSlide(view, def->min, def->max, def->step);
}

void showCtrl(CtrlView* view) {
  QWidget* body = view->body;
  if (!body) return;
  ui::CtrlState st{};
  if (ui::ctrlState(view->panel, view->ctrl, &st) != UI_OK) return;
  const uir::CtrlDef* def = view->def;
  const QSignalBlocker blockBody(body);

  body->setToolTip(st.tooltip ? textFromModel(st.tooltip) : QString());
  body->setVisible(st.visible);
  if (view->label) view->label->setVisible(st.visible);

  switch (def->kind) {
    case uir::Kind::Numeric:
      view->number->showValue(st.num, st.min, st.max);
      applyColors(view->number, QPalette::Text, QPalette::Base, st.textColor, st.bgColor);
      break;
    case uir::Kind::NumericSlide: {
      fitSlide(view, st.min, st.max, st.incr);
      const QSignalBlocker blockSlider(view->slider);
      view->slider->setRange(0, view->slidePositions);
      view->slider->setPageStep(slideTickInterval(view, 10));
      // Ticks closer than about 8 px blur into a bar.
      view->slider->setTickInterval(
          slideTickInterval(view, std::clamp(view->slider->width() / 8, 2, 20)));
      // A slider being dragged follows the mouse, not the model.
      if (!view->slider->isSliderDown()) view->slider->setValue(slidePosition(view, st.num));
      view->number->showValue(st.num, st.min, st.max);
      applyColors(view->number, QPalette::Text, QPalette::Base, st.textColor, st.bgColor);
      break;
    }
    case uir::Kind::RingSlide: {
      const int index = ui::ringIndex(view->panel, view->ctrl);
      const QSignalBlocker blockSlider(view->slider);
      if (index >= 0 && !view->slider->isSliderDown()) view->slider->setValue(index);
      view->itemText->setText(index >= 0 ? textFromModel(def->items[index].text) : QString());
      applyColors(view->itemText, QPalette::WindowText, QPalette::Window, st.textColor, st.bgColor);
      break;
    }
    case uir::Kind::Ring: {
      auto* combo = static_cast<QComboBox*>(body);
      combo->setCurrentIndex(ui::ringIndex(view->panel, view->ctrl));
      applyColors(combo, QPalette::ButtonText, QPalette::Button, st.textColor, st.bgColor);
      break;
    }
    case uir::Kind::String: {
      auto* edit = static_cast<QLineEdit*>(body);
      const QString text = textFromModel(st.text);
      if (edit->text() != text) edit->setText(text);
      edit->setModified(false);
      applyColors(edit, QPalette::Text, QPalette::Base, st.textColor, st.bgColor);
      break;
    }
    case uir::Kind::TextBox: {
      const std::string text = st.text ? st.text : "";
      std::string& shown = view->shownText;
      if (text != shown) {
        // A long message log must not be laid out again for each line added.
        if (text.compare(0, shown.size(), shown) == 0) {
          QTextCursor end(view->textBox->document());
          end.movePosition(QTextCursor::End);
          end.insertText(textFromModel(text.c_str() + shown.size()));
        } else {
          view->textBox->setPlainText(textFromModel(text.c_str()));
        }
        shown = text;
        QScrollBar* bar = view->textBox->verticalScrollBar();
        bar->setValue(bar->maximum());
      }
      applyColors(view->textBox, QPalette::Text, QPalette::Base, st.textColor, st.bgColor);
      break;
    }
    case uir::Kind::TextMsg:
      static_cast<QLabel*>(body)->setText(textFromModel(st.text));
      applyColors(body, QPalette::WindowText, QPalette::Window, st.textColor, st.bgColor);
      break;
    case uir::Kind::Command:
      applyColors(body, QPalette::ButtonText, QPalette::Button, st.textColor, st.bgColor);
      break;
    case uir::Kind::Toggle: {
      auto* button = static_cast<QPushButton*>(body);
      const bool on = st.num != 0;
      button->setChecked(on);
      constexpr int kLit = 0x7CE87C;
      applyColors(button, QPalette::ButtonText, QPalette::Button, st.textColor, st.bgColor,
                  on ? kLit : -1);
      break;
    }
    case uir::Kind::Led:
      static_cast<Lamp*>(body)->setOn(st.num != 0);
      break;
    case uir::Kind::Decoration:
    case uir::Kind::Timer:
      break;
  }
}

}  // namespace ui::qt
