// The Qt host on the offscreen platform: the panels' widgets, the keys, the
// mouse and the keyboard as a user works them, and what reaches the model.
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "app/shell.h"
#include "offscreen.h"
#include "ui/main_uir.h"
#include "ui/qt/qt_host.h"
#include "ui/runtime.h"

// QStrings read as text in a failure.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// One callback call: panel handle, control id, event code, and the model's value when the callback
// ran. The defaulted == lets whole vectors of events be compared.
struct Event {
  int panel, ctrl, event;
  double value;
  bool operator==(const Event&) const = default;
};
// Shared by every callback that records. SetUp clears it, and tests clear it again before each
// sequence they check.
std::vector<Event> events;

// Records each event with the value the model holds when the callback runs.
int record(int panel, int ctrl, int event, void*, int, int) {
  // Reads the model, not the widget, so the value logged is what the callback would see.
  double v = 0;
  ui::getValue(panel, ctrl, &v);
  events.push_back({panel, ctrl, event, v});
  return 0;
}

int ticks = 0;
// Only timer ticks are counted; any other event sent to this callback is ignored.
int countTick(int, int, int event, void*, int, int) {
  if (event == EVENT_TIMER_TICK) ++ticks;
  return 0;
}

// Lets gtest print Event values, both in failed EXPECT_EQs and through PrintToString.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{panel " << e.panel << ", ctrl " << e.ctrl << ", event " << e.event << ", "
            << e.value << "}";
}

class GuiTest : public ::testing::Test {
 protected:
  // Each test starts from empty UI and shell state. Panels are loaded only after every callback
  // name has been bound.
  void SetUp() override {
    // Kept for the whole run: the host owns the application object, which
    // must outlive every window, and Qt keeps a reference to argc.
    static int argc = 1;
    static char name[] = "test_gui";
    static char* argv[] = {name, nullptr};
    // Created once and never deleted, so the application object it owns survives from test to
    // test.
    static ui::QtHost* host = new ui::QtHost;
    ui::reset();
    shellReset();
    events.clear();
    ui::setHost(host);
    // A failed init stops the test here, before any panel is loaded.
    ASSERT_EQ(ui::init(argc, argv), UI_OK);
    shellBindCallbacks();
    // Callbacks whose effect these tests do not look at: recorded instead.
    ui::bindCallback("open_debug_panel", record);
    ui::bindCallback("CB_RateDivisor", record);
    ui::bindCallback("CB_Frequency", record);
    ui::bindCallback("CB_Debug", record);
    ui::bindCallback("CB_JitterControls", record);
    ui::bindCallback("CBTimer_DEBUG", countTick);
    ASSERT_EQ(shellLoadPanels(), 0);
    // The shell's own tick would look for the instrument during every wait.
    ui::setAttr(panelMain, PANELMAIN_TIMER, ATTR_ENABLED, 0);
  }
  void TearDown() override {
    // Closing, then resetting, then flushing DeferredDelete events removes the widgets queued for
    // deletion. The next test then builds its windows with none of these still around.
    ui::close();
    ui::reset();
    shellReset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Shows a panel and makes its window the active one, as a click on it would.
  static QWidget* activate(int panel) {
    // Gives nullptr when the panel has no window or when the window does not become active in
    // time. Callers ASSERT on it.
    ui::showPanel(panel);
    QWidget* window = qtPanelWindow(panel);
    if (!window) return nullptr;
    window->activateWindow();
    return QTest::qWaitForWindowActive(window) ? window : nullptr;
  }

  // A plain numeric control is itself a spin box; a slide holds one beside its slider. Anything
  // else gives nullptr.
  static QDoubleSpinBox* spinBox(int panel, int ctrl) {
    QWidget* w = qtCtrlWidget(panel, ctrl);
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) return spin;
    return w ? w->findChild<QDoubleSpinBox*>() : nullptr;
  }

  // Resource ids map to the handles the shell loaded. Any id that is neither main nor help is
  // taken as the debug panel.
  static int handleOf(int resourceId) {
    return resourceId == PANELMAIN ? panelMain : resourceId == PANELHELP ? panelHelp : panelDebug;
  }
};

// What a control shows, as the user reads it.
QString shownText(int panel, int ctrl) {
  // The order of the casts matters. Concrete widget types are tried first, and a widget that is
  // none of them is only read as a slide if it holds a slider.
  QWidget* w = qtCtrlWidget(panel, ctrl);
  if (!w) return "<no widget>";
  if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) return spin->text();
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* box = qobject_cast<QPlainTextEdit*>(w)) return box->toPlainText();
  if (auto* button = qobject_cast<QPushButton*>(w)) return button->isChecked() ? "on" : "off";
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* slider = w->findChild<QSlider*>()) {
    // A slide: how far along its track the handle is, and the number or
    // item text beside it.
    QString beside;
    if (auto* spin = w->findChild<QDoubleSpinBox*>()) beside = spin->text();
    // When a slide has both a number and an item label, the label's text wins.
    if (auto* item = w->findChild<QLabel*>()) beside = item->text();
    // The handle's position as a fraction of the track from 0 to 1. For example, value 37 on a
    // 0–100 slider gives "0.37".
    const double along = static_cast<double>(slider->value() - slider->minimum()) /
                         (slider->maximum() - slider->minimum());
    return QString::number(along, 'f', 2) + " " + beside;
  }
  return "<unknown widget>";
}

TEST_F(GuiTest, EveryControlHasItsNamedWidgetAndLabel) {
  int count = 0;
  const uir::PanelDef* const* panels = uir::allPanels(&count);
  // Exactly three panels, the same three that handleOf can map.
  ASSERT_EQ(count, 3);
  for (int p = 0; p < count; ++p) {
    const uir::PanelDef* def = panels[p];
    const int panel = handleOf(def->resourceId);
    QWidget* window = qtPanelWindow(panel);
    ASSERT_NE(window, nullptr) << def->name;
    EXPECT_FALSE(window->isVisible()) << def->name << ": loading shows no panel";
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8(def->title));
    auto* client = window->findChild<QWidget*>("client");
    ASSERT_NE(client, nullptr);
    // The client area is exactly the defined size. The main panel's menu bar sits outside it.
    EXPECT_EQ(client->size(), QSize(def->width, def->height)) << def->name;

    for (int i = 0; i < def->nCtrls; ++i) {
      const uir::CtrlDef& c = def->ctrls[i];
      SCOPED_TRACE(c.name);
      QWidget* w = qtCtrlWidget(panel, c.id);
      // Timers are not visible controls, so they get no widget.
      if (c.kind == uir::Kind::Timer) {
        EXPECT_EQ(w, nullptr);
        continue;
      }
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->objectName(), c.name);
      EXPECT_EQ(w->window(), window);
      // Geometry is in client coordinates, pixel for pixel as defined.
      EXPECT_EQ(w->geometry(), QRect(c.left, c.top, c.width, c.height));
      EXPECT_EQ(w->toolTip(), QString::fromUtf8(c.tooltip ? c.tooltip : ""));

      const QString text = QString::fromUtf8(c.label);
      auto* label = window->findChild<QLabel*>(QString(c.name) + "_label");
      // Buttons and text messages show their label as their own text, so they get no separate
      // "_label" widget; the buttons' checkability tells toggles from commands.
      if (c.kind == uir::Kind::Command || c.kind == uir::Kind::Toggle) {
        auto* button = qobject_cast<QPushButton*>(w);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), text);
        EXPECT_EQ(button->isCheckable(), c.kind == uir::Kind::Toggle);
      } else if (c.kind == uir::Kind::TextMsg) {
        auto* message = qobject_cast<QLabel*>(w);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), text);
      } else if (!text.isEmpty() && c.labelAt != uir::LabelAt::None) {
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), text);
        const QRect body = w->geometry(), at = label->geometry();
        switch (c.labelAt) {
          case uir::LabelAt::Above:
            // A label above ends on the row just before the body and is 15 pixels tall per line.
            // For example, "a\nb" gives 30. QRect's bottom() is the last row, hence the +1.
            EXPECT_EQ(at.bottom() + 1, body.top());
            EXPECT_EQ(at.left(), body.left());
            EXPECT_EQ(at.height(), 15 * (text.count('\n') + 1));
            break;
          case uir::LabelAt::Left:
            // A 4-pixel gap separates a side label from the body. The +1 turns QRect's inclusive
            // right() into the first pixel after it.
            EXPECT_EQ(at.right() + 1 + 4, body.left());
            break;
          case uir::LabelAt::Right:
            EXPECT_EQ(at.left(), body.right() + 1 + 4);
            break;
          case uir::LabelAt::None:
            break;
        }
      } else {
        // With no label text or no placement, no label widget may exist.
        EXPECT_EQ(label, nullptr);
      }
    }
  }

  // The main panel's menus in order, and the item-less "Help" menu on the bar.
  auto* bar = qtPanelWindow(panelMain)->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  QStringList titles;
  for (QAction* a : bar->actions()) titles << a->text();
  EXPECT_EQ(titles, QStringList({"File", "View", "Help"}));
  QStringList items;
  // These are the items of the first menu on the bar, in order.
  for (QAction* a : bar->actions().first()->menu()->actions()) items << a->text();
  EXPECT_EQ(items, QStringList({"Open Configuration", "Save As Configuration", "Save Snapshot...",
                                QString::fromUtf8("Calibration\u2026"),
                                "Quit Without Saving Setup.cfg", "Exit"}));
  EXPECT_EQ(qtPanelWindow(panelHelp)->findChild<QMenuBar*>(), nullptr);
}

TEST_F(GuiTest, HelpOpensFromF1AndTheHelpMenuAndItsCloseButtonHidesIt) {
  // Each way of opening help is tried in turn; the main window is activated again first, because
  // the previous round closed help.
  struct Way {
    const char* name;
    std::function<void(QWidget* mainWindow)> open;
  };
  const Way ways[] = {
      {"F1", [](QWidget* w) { QTest::keyClick(w, Qt::Key_F1); }},
      {"Help menu",
       [](QWidget* w) {
         auto* bar = w->findChild<QMenuBar*>();
         // The Help entry has no items, so a click on its title in the bar is what triggers it.
         QAction* help = bar->findChild<QAction*>("MENUBAR_MENU_HELP");
         ASSERT_NE(help, nullptr);
         QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(help).center());
       }},
  };
  QWidget* help = qtPanelWindow(panelHelp);
  ASSERT_NE(help, nullptr);
  // The top-level count taken before opening is compared after each opening, to catch a second
  // help window.
  const qsizetype windows = QApplication::topLevelWidgets().size();
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    QWidget* mainWindow = activate(panelMain);
    ASSERT_NE(mainWindow, nullptr);
    way.open(mainWindow);
    EXPECT_TRUE(help->isVisible());
    // helpShown is expected to read 1 while help is up and 0 after its close button.
    EXPECT_EQ(helpShown, 1);
    auto* version = qobject_cast<QLabel*>(qtCtrlWidget(panelHelp, PANELHELP_TEXTMSG_VER));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "Version 0.1.2");
    // Shown in the window loaded for it, not in a new one.
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);

    QTest::mouseClick(qtCtrlWidget(panelHelp, PANELHELP_QUITPANELHELP), Qt::LeftButton);
    EXPECT_FALSE(help->isVisible());
    EXPECT_EQ(helpShown, 0);
  }
}

TEST_F(GuiTest, F9AndTheDebugButtonCommitOnlyFromTheMainWindow) {
  QWidget* mainWindow = activate(panelMain);
  ASSERT_NE(mainWindow, nullptr);
  QTest::keyClick(mainWindow, Qt::Key_F9);
  QTest::mouseClick(qtCtrlWidget(panelMain, PANELMAIN_DEBUG), Qt::LeftButton);
  // F9 and the button give the same commit, with the model value 0.
  const Event commit{panelMain, PANELMAIN_DEBUG, EVENT_COMMIT, 0};
  EXPECT_EQ(events, std::vector<Event>({commit, commit}));

  // Another panel active: the main panel's keys are not its keys.
  events.clear();
  QWidget* debugWindow = activate(panelDebug);
  ASSERT_NE(debugWindow, nullptr);
  // With the debug window active, neither F9 nor F1 reaches the main panel's handlers.
  QTest::keyClick(debugWindow, Qt::Key_F9);
  QTest::keyClick(debugWindow, Qt::Key_F1);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(helpShown, 0);
}

TEST_F(GuiTest, TypedValueArrivesAsTheModelCoercesItChangeThenCommit) {
  struct Case {
    int ctrl;
    const char* typed;
    double arrives;
    const char* shown;
  };
  // Each case gives what is typed, the value the callback sees, and what the box shows after
  // Enter. For example, "300" is held to 256 and "-5" to 0.
  const Case cases[] = {
      {PANELMAIN_RATE_DIVISOR, "300", 256, "256"},
      {PANELMAIN_RATE_DIVISOR, "-5", 0, "0"},
      {PANELMAIN_FREQUENCY, "11.55", 11.55, "11.550"},
      // Outside the GHz range: the frequency callback handles MHz itself.
      {PANELMAIN_FREQUENCY, "11500", 11500, "11500.000"},
  };
  // A known starting value that differs from every value typed below.
  ui::setValue(panelMain, PANELMAIN_RATE_DIVISOR, 7);
  QWidget* mainWindow = activate(panelMain);
  ASSERT_NE(mainWindow, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    events.clear();
    QDoubleSpinBox* spin = spinBox(panelMain, c.ctrl);
    ASSERT_NE(spin, nullptr);
    spin->setFocus();
    // Selecting all first makes the typed text replace the old value instead of adding to it.
    spin->selectAll();
    QTest::keyClicks(spin, c.typed);
    EXPECT_TRUE(events.empty()) << "nothing is sent before Enter";
    QTest::keyClick(spin, Qt::Key_Return);
    // Enter sends a change and then a commit, both carrying the coerced value, not the typed one.
    EXPECT_EQ(events, std::vector<Event>({{panelMain, c.ctrl, EVENT_VAL_CHANGED, c.arrives},
                                          {panelMain, c.ctrl, EVENT_COMMIT, c.arrives}}));
    EXPECT_EQ(spin->text(), c.shown);
  }
}

// Escape in a field of a panel puts back the model's value and sends
// nothing, neither then nor when the focus leaves; a second Escape has
// nothing to cancel.
TEST_F(GuiTest, EscapeCancelsATypedEntryOnThePanels) {
  struct Case {
    int resourceId, ctrl;
    const char* typed;
  };
  const Case cases[] = {
      {PANELMAIN, PANELMAIN_FREQUENCY, "12.7"},
      {PANELMAIN, PANELMAIN_RATE_DIVISOR, "12"},
      {PANELDEBUG, PANELDEBUG_REG_HEX, "1F"},  // a text field
  };
  ui::setValue(panelMain, PANELMAIN_FREQUENCY, 11.0);
  ui::setValue(panelMain, PANELMAIN_RATE_DIVISOR, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const int panel = handleOf(c.resourceId);
    ASSERT_NE(activate(panel), nullptr);
    // Numeric fields are typed into through their spin box. The hex text field has none, so its
    // own widget is used.
    QWidget* field = spinBox(panel, c.ctrl);
    if (!field) field = qtCtrlWidget(panel, c.ctrl);
    ASSERT_NE(field, nullptr);
    field->setFocus();
    const QString before = shownText(panel, c.ctrl);
    // The model's number and text are saved before typing, to show afterwards that neither Escape
    // nor leaving the field changed them.
    ui::CtrlState st{};
    ASSERT_EQ(ui::ctrlState(panel, c.ctrl, &st), UI_OK);
    const double value = st.num;
    const std::string text = st.text;
    events.clear();
    QTest::keySequence(field, QKeySequence::SelectAll);
    QTest::keyClicks(field, c.typed);
    // If typing did not change the display, the Escape check below would prove nothing, so the
    // case stops here.
    ASSERT_NE(shownText(panel, c.ctrl), before);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(shownText(panel, c.ctrl), before);
    // Tab leaves the field. After an Escape, leaving must not commit the abandoned text.
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), field);
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(ui::ctrlState(panel, c.ctrl, &st), UI_OK);
    EXPECT_EQ(st.num, value);
    EXPECT_EQ(st.text, text);
    EXPECT_EQ(shownText(panel, c.ctrl), before);
  }
}

// A change the program's guard refuses (a run drives the control) leaves
// the field showing the model's value, not what was typed.
TEST_F(GuiTest, ARefusedChangeShowsTheModelsValueAgain) {
  ui::setValue(panelMain, PANELMAIN_FREQUENCY, 11.0);
  // The guard answers true only for the frequency control, and edits to that control are the ones
  // expected to be refused.
  ui::setUserGuard([](int, int ctrl) { return ctrl == PANELMAIN_FREQUENCY; });
  ASSERT_NE(activate(panelMain), nullptr);
  QDoubleSpinBox* spin = spinBox(panelMain, PANELMAIN_FREQUENCY);
  ASSERT_NE(spin, nullptr);
  const QString before = spin->text();
  spin->setFocus();
  spin->selectAll();
  QTest::keyClicks(spin, "12.7");
  QTest::keyClick(spin, Qt::Key_Return);
  EXPECT_EQ(spin->text(), before);
  // A step from the arrow key goes through the same guard and is refused too.
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(spin->text(), before);
  // A refused change reaches no callback at all.
  EXPECT_TRUE(events.empty());
}

// The same rule in the program's other windows, on plain Qt fields: a spin
// box that takes a value at Enter, one that takes each keystroke (keyboard
// tracking), and a text field. The first Escape only cancels the entry (the
// dialog stays open, a shortcut on Escape does not fire); the next one
// closes the dialog.
TEST_F(GuiTest, EscapeCancelsATypedEntryInAnyWindow) {
  QDialog dialog;
  auto* atEnter = new QDoubleSpinBox(&dialog);
  // With keyboard tracking off, the value is taken at Enter or when focus leaves. The QSpinBox
  // below keeps the default and takes each keystroke.
  atEnter->setKeyboardTracking(false);
  atEnter->setRange(0, 100);
  atEnter->setValue(25);
  auto* tracking = new QSpinBox(&dialog);
  tracking->setRange(0, 1000);
  tracking->setValue(40);
  auto* text = new QLineEdit("peer.example", &dialog);
  auto* layout = new QVBoxLayout(&dialog);
  for (QWidget* w : std::initializer_list<QWidget*>{atEnter, tracking, text}) layout->addWidget(w);
  int shortcutFired = 0;
  // The Escape shortcut starts disabled. The second pass enables it to show that an Escape which
  // cancels an entry does not trigger it.
  auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), &dialog);
  stop->setEnabled(false);
  QObject::connect(stop, &QShortcut::activated, [&] { ++shortcutFired; });
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

  struct Case {
    QWidget* field;
    const char* typed;
    std::function<QString()> shown;
    QSignalSpy spy;  // what the field would send
    int sends;       // from the Escape on: the field that took keystrokes goes back
  };
  // Each spy is attached when its case is built and keeps recording across both passes. It is
  // cleared just before each Escape.
  Case cases[] = {
      {atEnter, "7", [&] { return atEnter->text(); },
       QSignalSpy(atEnter, &QDoubleSpinBox::valueChanged), 0},
      {tracking, "777", [&] { return tracking->text(); },
       QSignalSpy(tracking, &QSpinBox::valueChanged), 1},
      {text, "other", [&] { return text->text(); }, QSignalSpy(text, &QLineEdit::textEdited), 0},
  };
  for (bool withShortcut : {false, true}) {
    stop->setEnabled(withShortcut);
    for (Case& c : cases) {
      SCOPED_TRACE(c.typed);
      c.field->setFocus();
      const QString before = c.shown();
      QTest::keySequence(c.field, QKeySequence::SelectAll);
      QTest::keyClicks(c.field, c.typed);
      ASSERT_NE(c.shown(), before);
      // Clearing here leaves only the signals from the Escape onwards. For the tracking box, that
      // is the single change back to its old value.
      c.spy.clear();
      QTest::keyClick(c.field, Qt::Key_Escape);
      EXPECT_EQ(c.shown(), before);
      EXPECT_TRUE(dialog.isVisible());
      QTest::keyClick(c.field, Qt::Key_Tab);
      EXPECT_NE(QApplication::focusWidget(), c.field);
      EXPECT_EQ(c.shown(), before);
      EXPECT_EQ(c.spy.count(), c.sends);
    }
  }
  // After both passes, every field still holds its starting value.
  EXPECT_EQ(atEnter->value(), 25);
  EXPECT_EQ(tracking->value(), 40);
  EXPECT_EQ(shortcutFired, 0);

  // An entry sent with Enter is what the next edit's Escape goes back to,
  // even where Enter leaves the field marked as edited.
  text->setFocus();
  // Trace: "peer.example", End, "1" and Return give "peer.example1". Then "2" gives
  // "peer.example12", and Escape goes back to "peer.example1", not to the text before the earlier
  // Enter.
  QTest::keyClick(text, Qt::Key_End);
  QTest::keyClicks(text, "1");
  QTest::keyClick(text, Qt::Key_Return);
  QTest::keyClicks(text, "2");
  QTest::keyClick(text, Qt::Key_Escape);
  EXPECT_EQ(text->text(), "peer.example1");

  // With the shortcut off and no entry to cancel, this Escape reaches the dialog, which rejects
  // and hides itself.
  stop->setEnabled(false);
  tracking->setFocus();
  QTest::keyClick(tracking, Qt::Key_Escape);  // nothing to cancel: the dialog's own Escape
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(GuiTest, ArrowsStepByTheModelsIncrement) {
  QWidget* mainWindow = activate(panelMain);
  ASSERT_NE(mainWindow, nullptr);
  // Peaking 2 steps by 0.1 from 0.75; Qt's own step would be 1.
  QDoubleSpinBox* peaking = spinBox(panelMain, PANELMAIN_PEAKING_2);
  ASSERT_NE(peaking, nullptr);
  peaking->setFocus();
  QTest::keyClick(peaking, Qt::Key_Up);
  float v = 0;
  ui::getValue(panelMain, PANELMAIN_PEAKING_2, &v);
  // 0.75 plus the model's step of 0.1 is compared exactly as a float, since the value is read back
  // into a float.
  EXPECT_EQ(v, 0.85f);
  EXPECT_EQ(peaking->text(), "0.85");

  events.clear();
  QDoubleSpinBox* divisor = spinBox(panelMain, PANELMAIN_RATE_DIVISOR);
  ASSERT_NE(divisor, nullptr);
  divisor->setFocus();
  // The minimum is 0, as the "-5" case earlier shows, so Down sends nothing and Up gives 1 with a
  // change and a commit.
  QTest::keyClick(divisor, Qt::Key_Down);  // at the minimum already: nothing changes
  QTest::keyClick(divisor, Qt::Key_Up);
  EXPECT_EQ(events, std::vector<Event>({{panelMain, PANELMAIN_RATE_DIVISOR, EVENT_VAL_CHANGED, 1},
                                        {panelMain, PANELMAIN_RATE_DIVISOR, EVENT_COMMIT, 1}}));
  EXPECT_EQ(divisor->text(), "1");
}

TEST_F(GuiTest, SliderDragChangesUntilReleaseAndKeysCommitAtOnce) {
  QWidget* mainWindow = activate(panelMain);
  ASSERT_NE(mainWindow, nullptr);
  auto* slider = qtCtrlWidget(panelMain, PANELMAIN_FREQUENCY)->findChild<QSlider*>();
  ASSERT_NE(slider, nullptr);
  // The handle starts at the left end (10.8); drag it past the right end.
  const QPoint from(slider->height() / 2, slider->height() / 2);
  QTest::mousePress(slider, Qt::LeftButton, {}, from);
  // The drag goes to the middle and then 40 pixels past the right end. Each move sends a change,
  // and the release then commits: three events in all.
  for (int x : {slider->width() / 2, slider->width() + 40}) {
    // Built by hand so that the move event says the left button is held down.
    QMouseEvent move(QEvent::MouseMove, QPointF(x, from.y()), slider->mapToGlobal(QPointF(x, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
  }
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() + 40, from.y()));
  ASSERT_EQ(events.size(), 3u) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0].event, EVENT_VAL_CHANGED);
  // The first change must lie strictly between the two ends of the frequency range.
  EXPECT_GT(events[0].value, 10.8);
  EXPECT_LT(events[0].value, 12.7);
  EXPECT_EQ(events[1], (Event{panelMain, PANELMAIN_FREQUENCY, EVENT_VAL_CHANGED, 12.7}));
  EXPECT_EQ(events[2], (Event{panelMain, PANELMAIN_FREQUENCY, EVENT_COMMIT, 12.7}));
  EXPECT_EQ(slider->value(), slider->maximum());

  // One key step is final at once, by the control's step.
  events.clear();
  slider->setFocus();
  // From the maximum 12.7, one Left step of 0.1 gives 12.6, committed at once.
  QTest::keyClick(slider, Qt::Key_Left);
  EXPECT_EQ(events, std::vector<Event>({{panelMain, PANELMAIN_FREQUENCY, EVENT_VAL_CHANGED, 12.6},
                                        {panelMain, PANELMAIN_FREQUENCY, EVENT_COMMIT, 12.6}}));
  EXPECT_EQ(spinBox(panelMain, PANELMAIN_FREQUENCY)->text(), "12.600");
}

// A drag moves at the control's precision, not in steps: "Peaking 1"
// (step 1.5) stops between 0 and 1.5; a key still steps by 1.5.
TEST_F(GuiTest, SliderDragMovesAtThePrecisionAndKeysByTheStep) {
  ASSERT_NE(activate(panelMain), nullptr);
  auto* slider = qtCtrlWidget(panelMain, PANELMAIN_PEAKING_1)->findChild<QSlider*>();
  ASSERT_NE(slider, nullptr);
  double step = 0;
  ui::getAttr(panelMain, PANELMAIN_PEAKING_1, ATTR_INCR_VALUE, &step);
  ASSERT_EQ(step, 1.5);
  ui::setValue(panelMain, PANELMAIN_PEAKING_1, 0.0);
  slider->setSliderDown(true);
  // A seventh of the track does not fall on a multiple of 1.5, so the stored value shows whether
  // dragging snapped to the step.
  slider->setSliderPosition(slider->maximum() / 7);  // emits sliderMoved
  slider->setSliderDown(false);                      // emits sliderReleased
  double v = -1;
  ui::getValue(panelMain, PANELMAIN_PEAKING_1, &v);
  double max = 0;
  ui::getAttr(panelMain, PANELMAIN_PEAKING_1, ATTR_MAX_VALUE, &max);
  EXPECT_GT(v, 0.0);
  // A nonzero remainder means the value is not a multiple of 1.5.
  EXPECT_NE(std::fmod(v, 1.5), 0.0) << v << " is on a step";
  // The allowed error is 1% of the maximum plus 0.01, to cover the conversion from slider position
  // to value.
  EXPECT_NEAR(v, max / 7, 0.01 * max + 0.01);
  events.clear();
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Right);
  ASSERT_FALSE(events.empty());
  // One key step adds 1.5 to the dragged value, held at the maximum.
  EXPECT_DOUBLE_EQ(events.back().value, std::min(max, v + 1.5));
}

TEST_F(GuiTest, FocusFollowsTheModelAndTheUserAndLeavingCommitsAnEdit) {
  QWidget* mainWindow = activate(panelMain);
  ASSERT_NE(mainWindow, nullptr);
  QDoubleSpinBox* step = spinBox(panelMain, PANELMAIN_FREQUENCY_STEP);
  QDoubleSpinBox* divisor = spinBox(panelMain, PANELMAIN_RATE_DIVISOR);
  ASSERT_NE(step, nullptr);
  ASSERT_NE(divisor, nullptr);
  // Setting focus through the model moves Qt's focus to the matching spin box.
  ui::setFocus(panelMain, PANELMAIN_FREQUENCY_STEP);
  EXPECT_EQ(QApplication::focusWidget(), step);

  int focus = 0;
  QTest::mouseClick(divisor, Qt::LeftButton);
  ui::getFocus(panelMain, &focus);
  EXPECT_EQ(focus, PANELMAIN_RATE_DIVISOR);
  divisor->selectAll();
  QTest::keyClicks(divisor, "12");
  EXPECT_TRUE(events.empty());
  // Clicking into another field commits the typed "12": a change and then a commit, and focus
  // moves to the clicked field.
  QTest::mouseClick(step, Qt::LeftButton);
  EXPECT_EQ(events, std::vector<Event>({{panelMain, PANELMAIN_RATE_DIVISOR, EVENT_VAL_CHANGED, 12},
                                        {panelMain, PANELMAIN_RATE_DIVISOR, EVENT_COMMIT, 12}}));
  ui::getFocus(panelMain, &focus);
  EXPECT_EQ(focus, PANELMAIN_FREQUENCY_STEP);

  // Passing through a field without typing sends nothing.
  events.clear();
  // Only an edited field commits when focus leaves it.
  QTest::mouseClick(divisor, Qt::LeftButton);
  QTest::mouseClick(step, Qt::LeftButton);
  EXPECT_TRUE(events.empty());
}

TEST_F(GuiTest, TogglesRingsAndStringsChangeTheModel) {
  QWidget* debugWindow = activate(panelDebug);
  ASSERT_NE(debugWindow, nullptr);
  auto* cp1 = qobject_cast<QPushButton*>(qtCtrlWidget(panelDebug, PANELDEBUG_CP1));
  ASSERT_NE(cp1, nullptr);
  QTest::mouseClick(cp1, Qt::LeftButton);
  EXPECT_TRUE(cp1->isChecked());
  QTest::mouseClick(cp1, Qt::LeftButton);
  EXPECT_FALSE(cp1->isChecked());
  // Each click sends a change and then a commit with the new state: 1 when turned on, 0 when
  // turned off.
  EXPECT_EQ(events, std::vector<Event>({{panelDebug, PANELDEBUG_CP1, EVENT_VAL_CHANGED, 1},
                                        {panelDebug, PANELDEBUG_CP1, EVENT_COMMIT, 1},
                                        {panelDebug, PANELDEBUG_CP1, EVENT_VAL_CHANGED, 0},
                                        {panelDebug, PANELDEBUG_CP1, EVENT_COMMIT, 0}}));

  events.clear();
  auto* ring = qobject_cast<QComboBox*>(qtCtrlWidget(panelDebug, PANELDEBUG_EXT_SEL_RING));
  ASSERT_NE(ring, nullptr);
  ring->setFocus();
  // Down moves the ring to the next item, which has value 1, and commits it at once.
  QTest::keyClick(ring, Qt::Key_Down);
  EXPECT_EQ(ring->currentText(), "Int + Ext 1");
  EXPECT_EQ(events, std::vector<Event>({{panelDebug, PANELDEBUG_EXT_SEL_RING, EVENT_VAL_CHANGED, 1},
                                        {panelDebug, PANELDEBUG_EXT_SEL_RING, EVENT_COMMIT, 1}}));

  auto* regHex = qobject_cast<QLineEdit*>(qtCtrlWidget(panelDebug, PANELDEBUG_REG_HEX));
  ASSERT_NE(regHex, nullptr);
  regHex->setFocus();
  QTest::keyClicks(regHex, "1F");
  // Return stores the text, which the model then gives back through a sized buffer.
  QTest::keyClick(regHex, Qt::Key_Return);
  char text[16] = "";
  ui::getValue(panelDebug, PANELDEBUG_REG_HEX, text, sizeof text);
  EXPECT_STREQ(text, "1F");

  // A ring slide moved by a key lands on the next item, by its value.
  events.clear();
  ASSERT_NE(activate(panelMain), nullptr);
  auto* source = qtCtrlWidget(panelMain, PANELMAIN_JITTER_SOURCE)->findChild<QSlider*>();
  ASSERT_NE(source, nullptr);
  source->setFocus();
  // One Right step moves to the next item by value: value 3, three quarters along the track.
  QTest::keyClick(source, Qt::Key_Right);
  EXPECT_EQ(shownText(panelMain, PANELMAIN_JITTER_SOURCE), "0.75 Dig + Ext");
  EXPECT_EQ(events, std::vector<Event>({{panelMain, PANELMAIN_JITTER_SOURCE, EVENT_VAL_CHANGED, 3},
                                        {panelMain, PANELMAIN_JITTER_SOURCE, EVENT_COMMIT, 3}}));
}

// Acts on the next dialog of the given kind once it is up, as the user
// would; gives up after a few seconds so a missing dialog fails, not hangs.
template <typename Dialog>
void whenShown(std::function<void(Dialog*)> act, int triesLeft = 500) {
  // Polls every 10 ms, and each miss schedules the next try. 500 tries give up after about 5
  // seconds. It must be armed before the call that opens the dialog, because that call blocks in
  // the dialog's own event loop, where these timers run.
  QTimer::singleShot(10, [act, triesLeft] {
    if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget()))
      act(dialog);
    else if (triesLeft > 0)
      whenShown<Dialog>(act, triesLeft - 1);
  });
}

TEST_F(GuiTest, MessageBoxShowsTitleAndTextWithOneOkButton) {
  QString title, text;
  qsizetype buttons = 0;
  whenShown<QMessageBox>([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    buttons = box->buttons().size();
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  // The box is closed with its OK button, and the call returns UI_OK.
  EXPECT_EQ(ui::messageBox("Settings", "Cannot write Setup.cfg"), UI_OK);
  EXPECT_EQ(title, "Settings");
  EXPECT_EQ(text, "Cannot write Setup.cfg");
  EXPECT_EQ(buttons, 1);
}

// The jitter read-outs take a typed figure: the internal level that gives
// it is set as the user sets it, and both read-outs show what that level
// gives; a figure out of reach is said with the reachable range and changes
// nothing. The output frequency is 10.8 GHz: 10 ps is 0.108 UI.
TEST_F(GuiTest, TypingIntoTheJitterReadOutsSetsTheInternalLevel) {
  QWidget* mainWindow = activate(panelMain);
  ASSERT_NE(mainWindow, nullptr);
  struct Case {
    int ctrl;
    const char* typed;
    double level;
    const char* box;  // "" for none
    const char* ps;
    const char* unitIntervals;
  };
  // Each case gives the field, the typed figure, the internal level expected, and any message. At
  // 10.8 GHz, 5 ps is 5 × 0.0108 = 0.054 UI. Level 0.5 gives 5 ps, so 0.027 UI (2.5 ps) gives
  // level 0.25.
  const Case cases[] = {
      {PANELMAIN_INSERTED_JITTER_PS, "5", 0.5, "", "5.0", "0.054"},
      {PANELMAIN_INSERTED_JITTER_UI, "0.027", 0.25, "", "2.5", "0.027"},
      {PANELMAIN_INSERTED_JITTER_PS, "12", 0.25,
       "12.0 ps is out of reach: the internal level gives 0.0 to 10.0 ps (nominal).", "2.5",
       "0.027"},
      {PANELMAIN_INSERTED_JITTER_UI, "0.2", 0.25,
       "0.200 UI is out of reach: the internal level gives 0.000 to 0.108 UI (nominal) at 10.8000 "
       "Gbit/s.",
       "2.5", "0.027"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    events.clear();
    QString said;
    // Armed only when a message is expected. Otherwise said stays empty and matches "".
    if (*c.box)
      whenShown<QMessageBox>([&](QMessageBox* box) {
        said = box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
      });
    QDoubleSpinBox* spin = spinBox(panelMain, c.ctrl);
    ASSERT_NE(spin, nullptr);
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, c.typed);
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(said.toStdString(), c.box);
    float level = -1;
    ui::getValue(panelMain, PANELMAIN_JITTER_LEVEL_INTERNAL, &level);
    // The two out-of-reach figures leave the level at 0.25, the value the second case set.
    EXPECT_FLOAT_EQ(level, static_cast<float>(c.level));
    // A figure that can be reached ends with a commit on the internal level control, carrying the
    // level, not the typed figure.
    if (!*c.box)
      EXPECT_EQ(events.back(),
                (Event{panelMain, PANELMAIN_JITTER_LEVEL_INTERNAL, EVENT_COMMIT, c.level}));
    else
      EXPECT_TRUE(events.empty()) << "an out-of-reach figure sets nothing";
    EXPECT_EQ(spinBox(panelMain, PANELMAIN_INSERTED_JITTER_PS)->text(), c.ps);
    EXPECT_EQ(spinBox(panelMain, PANELMAIN_INSERTED_JITTER_UI)->text(), c.unitIntervals);
  }
}

TEST_F(GuiTest, FileDialogAnswersCancelExistingAndNewFile) {
  // The directory and its file are removed when the test ends.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString existing = QDir(dir.path()).filePath("old.cfg");
  {
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // The char API takes the path in the local 8-bit encoding, so it is encoded here and decoded
  // when compared.
  const QByteArray dirName = QFile::encodeName(dir.path());
  // A failed ASSERT inside this lambda only returns from the lambda, and the dialog then stays
  // open until the poll gives up.
  auto typeName = [](QFileDialog* dialog, const QString& name) {
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
    QTest::keyClick(edit, Qt::Key_Return);
  };
  struct Case {
    const char* what;
    bool save;
    const char* nameOrPattern;
    std::function<void(QFileDialog*)> answer;
    int result;
    QString path;
  };
  const Case cases[] = {
      {"cancelled", false, "*.cfg", [](QFileDialog* d) { d->reject(); }, VAL_NO_FILE_SELECTED, ""},
      {"open an existing file", false, "*.cfg", [&](QFileDialog* d) { typeName(d, "old.cfg"); },
       VAL_EXISTING_FILE_SELECTED, existing},
      {"save under the offered name", true, "Setup.cfg",
       [](QFileDialog* d) {
         // Return accepts the offered name, Setup.cfg, without typing.
         QTest::keyClick(d->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
       },
       VAL_NEW_FILE_SELECTED, QDir(dir.path()).filePath("Setup.cfg")},
      {"save over an existing file after saying yes", true, "Setup.cfg",
       [&](QFileDialog* d) {
         // Armed before typing, because the Return that typeName presses brings up the overwrite
         // question.
         whenShown<QMessageBox>([](QMessageBox* ask) { ask->button(QMessageBox::Yes)->click(); });
         typeName(d, "old.cfg");
       },
       VAL_EXISTING_FILE_SELECTED, existing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    whenShown<QFileDialog>(c.answer);
    // The buffer starts with junk, so the cancelled case shows it is cleared to an empty string.
    char path[512] = "garbage";
    EXPECT_EQ(ui::fileDialog(dirName.constData(), c.nameOrPattern, "Configuration", c.save, path,
                             sizeof path),
              c.result);
    EXPECT_EQ(QFile::decodeName(path), c.path);
  }

  // A path that does not fit is no path: the program would open another file.
  whenShown<QFileDialog>([&](QFileDialog* d) {
    whenShown<QMessageBox>([](QMessageBox* box) { box->accept(); });
    typeName(d, "old.cfg");
  });
  // Eight bytes cannot hold the full temporary path, so the call answers "no file" with an empty
  // string. The message box it puts up is accepted.
  char tiny[8] = "garbage";
  EXPECT_EQ(ui::fileDialog(dirName.constData(), "*.cfg", "Configuration", false, tiny, sizeof tiny),
            VAL_NO_FILE_SELECTED);
  EXPECT_STREQ(tiny, "");
}

TEST_F(GuiTest, StartTakesItsOwnOptionAndLeavesOthersAlone) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  // --screenshot takes its value either as the next argument or after "=". A missing or empty
  // value fails, and options it does not know are left alone.
  const Case cases[] = {
      {{"qt4410", "--virtual", "--trace", "t.log", "--screenshot", "/tmp/shots"}, true},
      {{"qt4410", "--screenshot=/tmp/shots", "-x"}, true},
      {{"qt4410", "--screenshot"}, false},
      {{"qt4410", "--virtual", "--screenshot="}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> store = c.args;
    std::vector<char*> argv;
    // start takes char* pointers, so they point into a writable copy that lives for the whole
    // case.
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A separate host, so the shared one set up in SetUp is not started again.
    ui::QtHost other;
    EXPECT_EQ(other.start(static_cast<int>(store.size()), argv.data()) == 0, c.ok);
  }
}

TEST_F(GuiTest, ProgramSetValuesShowWithoutCallingCallbacks) {
  struct Case {
    const char* what;
    std::function<void()> set;
    int panelResource, ctrl;
    QString shown;
  };
  // Expected text for a slide is its fraction and its number. For example, 11.5 on 10.8–12.7 is
  // (11.5−10.8)/1.9 ≈ 0.37. The hex case pads 0xABC to six digits, and −2 shows as its 32-bit
  // pattern FFFFFFFE.
  const Case cases[] = {
      {"coerced int", [] { ui::setValue(panelMain, PANELMAIN_RATE_DIVISOR, 300); }, PANELMAIN,
       PANELMAIN_RATE_DIVISOR, "256"},
      {"numeric slide", [] { ui::setValue(panelMain, PANELMAIN_FREQUENCY, 11.5); }, PANELMAIN,
       PANELMAIN_FREQUENCY, "0.37 11.500"},
      // Halfway between its only two steps, 0 and 1.5.
      {"numeric slide between steps", [] { ui::setValue(panelMain, PANELMAIN_PEAKING_1, 0.75); },
       PANELMAIN, PANELMAIN_PEAKING_1, "0.50 0.75"},
      {"ring slide by item value", [] { ui::setValue(panelMain, PANELMAIN_JITTER_LEVEL, 6); },
       PANELMAIN, PANELMAIN_JITTER_LEVEL, "1.00 1.0"},
      {"zero-padded hex", [] { ui::setValue(panelDebug, PANELDEBUG_READ_DATA, 0xABCu); },
       PANELDEBUG, PANELDEBUG_READ_DATA, "000ABC"},
      {"negative int as hex", [] { ui::setValue(panelDebug, PANELDEBUG_SG, -2); }, PANELDEBUG,
       PANELDEBUG_SG, "FFFFFFFE"},
      {"ring", [] { ui::setValue(panelDebug, PANELDEBUG_EXT_SEL_RING, 3u); }, PANELDEBUG,
       PANELDEBUG_EXT_SEL_RING, "External"},
      {"string", [] { ui::setValue(panelMain, PANELMAIN_SERIAL_NUMBER, "QT4410-0042"); }, PANELMAIN,
       PANELMAIN_SERIAL_NUMBER, "QT4410-0042"},
      {"text message", [] { ui::setValue(panelMain, PANELMAIN_TEXTMSG_TEMPERATURE, "25.00"); },
       PANELMAIN, PANELMAIN_TEXTMSG_TEMPERATURE, "25.00"},
      {"text box appends",
       [] {
         ui::setValue(panelDebug, PANELDEBUG_DEBUG_MESSAGES, "one\n");
         ui::setValue(panelDebug, PANELDEBUG_DEBUG_MESSAGES, "two\n");
       },
       PANELDEBUG, PANELDEBUG_DEBUG_MESSAGES, "one\ntwo\n"},
      {"toggle", [] { ui::setValue(panelDebug, PANELDEBUG_CP1, 1); }, PANELDEBUG, PANELDEBUG_CP1,
       "on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    EXPECT_EQ(shownText(handleOf(c.panelResource), c.ctrl), c.shown);
  }
  // None of these program-side sets reached a callback.
  EXPECT_TRUE(events.empty());
}

TEST_F(GuiTest, AttributesReachTheWidgets) {
  ui::setAttr(panelMain, PANELMAIN_T_PLEASE_WAIT, ATTR_VISIBLE, 0);
  // Colours are written 0xRRGGBB: 0x00FF00 is QColor(0, 255, 0).
  ui::setAttr(panelMain, PANELMAIN_SERIAL_NUMBER, ATTR_TEXT_BGCOLOR, 0x00FF00);
  ui::setAttr(panelMain, PANELMAIN_TEXTMSG_BOARD_TEMP, ATTR_TEXT_COLOR, 0xFF0000);
  ui::setAttr(panelMain, PANELMAIN_FREQUENCY, ATTR_TEXT_BGCOLOR, 0xFFFF00);
  ui::setAttr(panelMain, PANELMAIN_VER, ATTR_TOOLTIP_TEXT, "Mar 31 2023 16:37:02");
  ui::setValue(panelMain, PANELMAIN_USB_ALIVE, 1);
  QWidget* mainWindow = activate(panelMain);
  ASSERT_NE(mainWindow, nullptr);

  EXPECT_FALSE(qtCtrlWidget(panelMain, PANELMAIN_T_PLEASE_WAIT)->isVisible());
  EXPECT_TRUE(qtCtrlWidget(panelMain, PANELMAIN_TEXTMSG_BOARD_TEMP)->isVisible());
  EXPECT_EQ(qtCtrlWidget(panelMain, PANELMAIN_SERIAL_NUMBER)->palette().color(QPalette::Base),
            QColor(0, 255, 0));
  EXPECT_EQ(
      qtCtrlWidget(panelMain, PANELMAIN_TEXTMSG_BOARD_TEMP)->palette().color(QPalette::WindowText),
      QColor(255, 0, 0));
  EXPECT_EQ(spinBox(panelMain, PANELMAIN_FREQUENCY)->palette().color(QPalette::Base),
            QColor(255, 255, 0));
  EXPECT_EQ(qtCtrlWidget(panelMain, PANELMAIN_VER)->toolTip(), "Mar 31 2023 16:37:02");

  // The lamp is lit green in its middle, and dark once switched off.
  auto middle = [] {
    // Renders the lamp and samples its centre pixel. The thresholds that follow only need the
    // colour to be clearly green, or clearly dark.
    QWidget* lamp = qtCtrlWidget(panelMain, PANELMAIN_USB_ALIVE);
    return lamp->grab().toImage().pixelColor(lamp->width() / 2, lamp->height() / 2);
  };
  EXPECT_GT(middle().green(), 150);
  EXPECT_LT(middle().red(), middle().green() - 50);
  ui::setValue(panelMain, PANELMAIN_USB_ALIVE, 0);
  EXPECT_LT(middle().green(), 120);
}

TEST_F(GuiTest, PanelsOpenWhereAndAsTheProgramSaysWithTheMenuBarAboveTheClientArea) {
  // (The offscreen platform's screen is 800 x 600 and its windows have no frame.)
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The arguments are top, then left: (20, 400) puts the client at x 400, y 20.
  ui::movePanel(panelHelp, 20, 400);
  ui::movePanel(panelDebug, 60, 40);
  ui::setPanelTitle(panelMain, "Jitter Insertion Unit QT4410");
  struct Case {
    int panel;
    QPoint clientAt;
  };
  const Case cases[] = {{panelHelp, {400, 20}}, {panelDebug, {40, 60}}};
  for (const Case& c : cases) {
    ASSERT_NE(activate(c.panel), nullptr);
    EXPECT_EQ(qtPanelWindow(c.panel)->findChild<QWidget*>("client")->mapToGlobal(QPoint(0, 0)),
              c.clientAt);
  }
  QWidget* mainWindow = activate(panelMain);
  ASSERT_NE(mainWindow, nullptr);
  EXPECT_EQ(mainWindow->windowTitle(), "Jitter Insertion Unit QT4410");
  auto* bar = mainWindow->findChild<QMenuBar*>();
  auto* client = mainWindow->findChild<QWidget*>("client");
  EXPECT_EQ(bar->mapTo(mainWindow, QPoint(0, 0)), QPoint(0, 0));
  EXPECT_EQ(client->mapTo(mainWindow, QPoint(0, 0)), QPoint(0, bar->height()));
  // The window is the 545 × 370 client plus the menu bar's height.
  EXPECT_EQ(mainWindow->size(), QSize(545, 370 + bar->height()));

  // Asked for a place where they would not fit, windows stay wholly on the
  // screen: past the bottom right corner they end at it; above the top, the
  // menu bar (and a title bar) stays on it.
  ui::movePanel(panelDebug, 443, 700);
  // Top 443 and left 700 would run past the 800 × 600 screen, so the window is pulled back until
  // its corner meets the screen's bottom right.
  EXPECT_EQ(qtPanelWindow(panelDebug)->frameGeometry().bottomRight(), screen.bottomRight());
  ui::movePanel(panelMain, 5, -30);
  // Left −30 is off the left edge, and a client at top 5 would put the menu bar above the screen;
  // the window is pulled in to the screen's top-left corner.
  EXPECT_EQ(mainWindow->frameGeometry().topLeft(), screen.topLeft());
}

TEST_F(GuiTest, ATimerTheProgramEnablesTicksFromTheEventLoopUntilStopped) {
  ticks = 0;
  ui::setAttr(panelDebug, PANELDEBUG_TIMER_DEBUG, ATTR_ENABLED, 1);
  // Waits up to 5 seconds for two ticks; ticks reach only countTick, never record.
  EXPECT_TRUE(QTest::qWaitFor([] { return ticks >= 2; }, 5000));
  EXPECT_TRUE(events.empty());
  ui::stopTimers();
  ticks = 0;
  QTest::qWait(500);  // more than two intervals
  EXPECT_EQ(ticks, 0);
}

// A box a callback opens runs a nested loop: the timer that falls due and a
// click on another control both wait until the callback has returned; the
// tick then runs once, late.
TEST_F(GuiTest, NoTickAndNoOtherCallbackWhileACallbacksBoxWaits) {
  // Static, so the captureless lambdas can reach them. −1 shows the check inside the box never
  // ran.
  static int ticksInBox, pressInBox;
  ticksInBox = pressInBox = -1;
  ticks = 0;
  ui::setAttr(panelDebug, PANELDEBUG_TIMER_DEBUG, ATTR_ENABLED, 1);  // every 0.2 s
  activate(panelMain);
  whenShown<QMessageBox>([](QMessageBox* box) {
    // 700 ms is more than three timer intervals. The tick count and a press on another control are
    // sampled while the box still waits.
    QTimer::singleShot(700, box, [box] {
      ticksInBox = ticks;
      pressInBox = ui::userPress(panelMain, PANELMAIN_HELP_BUTTON_F1);
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
  });
  // The box opens inside something run as a callback, so its nested loop must hold back ticks and
  // other callbacks until it returns.
  EXPECT_TRUE(ui::runAsCallback([](void*) { ui::messageBox("Bug Detected", "waits"); }, nullptr));
  EXPECT_EQ(ticksInBox, 0);
  // The press is refused as busy, and help never opens.
  EXPECT_EQ(pressInBox, UI_ERR_BUSY);
  EXPECT_EQ(helpShown, 0);
  EXPECT_TRUE(QTest::qWaitFor([] { return ticks >= 1; }, 2000));
  // Several intervals passed during the box, but exactly one tick follows.
  EXPECT_EQ(ticks, 1) << "one late tick, not a burst";
  ui::stopTimers();
}

int quitRequests = 0;
void countQuit() { ++quitRequests; }

TEST_F(GuiTest, MainCloseBoxAndTerminationSignalAskTheProgramToEnd) {
  quitRequests = 0;
  ui::setQuitHandler(countQuit);
  QWidget* mainWindow = activate(panelMain);
  ASSERT_NE(mainWindow, nullptr);
  QWidget* help = activate(panelHelp);
  ASSERT_NE(help, nullptr);
  // A close box, as the window manager sends it.
  auto closeBox = [](QWidget* window) {
    QCloseEvent close;
    // Marked as spontaneous so the host treats it as coming from the window system.
    QSpontaneKeyEvent::setSpontaneous(&close);
    qApp->notify(window, &close);  // sendEvent would make it the program's own close
  };
  closeBox(help);
  // The help window's close box neither asks to quit nor hides it.
  EXPECT_EQ(quitRequests, 0);
  EXPECT_TRUE(help->isVisible());
  closeBox(mainWindow);
  EXPECT_EQ(quitRequests, 1);
  // Only the quit handler is called; the main window is left open.
  EXPECT_TRUE(mainWindow->isVisible()) << "the program, not the host, ends";

  std::raise(SIGTERM);
  // The signal is handled through the event loop, so the test waits up to 5 seconds for the second
  // request.
  EXPECT_TRUE(QTest::qWaitFor([] { return quitRequests == 2; }, 5000));
}

// A termination signal while a message box waits ends the program: the
// box does not hold the exit until someone clicks it.
TEST_F(GuiTest, QuitWhileAMessageBoxWaitsClosesTheBox) {
  quitRequests = 0;
  ui::setQuitHandler([] {
    ++quitRequests;
    // The handler also ends the running loop, which here is the box's nested one.
    ui::quitLoop();
  });
  // The signal is raised from inside the box's loop, once the box is up.
  whenShown<QMessageBox>([](QMessageBox*) { std::raise(SIGTERM); });
  EXPECT_EQ(ui::messageBox("Restore Error", "Unable to find Restore File"), UI_OK);
  EXPECT_EQ(quitRequests, 1);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The quit asked for earlier still stands, so runLoop returns at once.
  EXPECT_EQ(ui::runLoop(), UI_OK) << "the loop asked to quit before it ran returns at once";
}

}  // namespace
