// The View menu's windows on the Qt host (offscreen): the temperature
// history and the window onto the virtual instrument, opened from the menu
// and worked as a user would, with the program's own tick on the virtual
// instrument.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/qt/calibration_window.h"
#include "app/qt/history_window.h"
#include "app/qt/sequence/sequence_window.h"
#include "app/qt/status_bar.h"
#include "app/remote_view.h"
#include "app/sequence_table.h"
#include "app/shell.h"
#include "app/step_list.h"
#include "app/temp_history.h"
#include "control/cal_table.h"
#include "devices/hmc832a.h"
#include "program/remote_sim.h"
#include "program_fixture.h"
#include "remote/remote.h"
#include "run_dir.h"
#include "sim/bus.h"
#include "sim/instrument.h"
#include "sim/units.h"
#include "sim/virtual_backend.h"
#include "simwin/virtual_window.h"
#include "ui/main_uir.h"
#include "ui/qt/qt_host.h"
#include "ui/runtime.h"
#include "windows_gui_fixture.h"

namespace {

TEST_F(WindowsGuiTest, ViewMenuOpensBothWindowsAfterFileAndOnlyOnceEach) {
  auto* bar = qtPanelWindow(panelMain)->findChild<QMenuBar*>();
  QStringList titles;
  for (QAction* a : bar->actions()) titles << a->text();
  EXPECT_EQ(titles, QStringList({"File", "View", "Help"}));

  choose("MENUBAR_MENU_VIEW_TEMPHISTORY");
  QWidget* history = host->hostWindow(kHistoryWindow);
  ASSERT_NE(history, nullptr);
  EXPECT_TRUE(history->isVisible());
  EXPECT_EQ(history->windowTitle(), "Temperature History");
  auto* save = history->findChild<QPushButton*>("saveCsv");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->text(), "Save CSV");
  EXPECT_NE(history->findChild<HistoryPlot*>(), nullptr);

  choose("MENUBAR_MENU_VIEW_VIRTUAL");
  QWidget* virtualWindow = host->hostWindow(kVirtualWindow);
  ASSERT_NE(virtualWindow, nullptr);
  EXPECT_TRUE(virtualWindow->isVisible());
  EXPECT_EQ(virtualWindow->windowTitle(), "Virtual Instrument");
  for (const char* name : {"plug", "failWrite", "shortRead", "strayBytes", "unplugAtWrite"})
    EXPECT_NE(virtualWindow->findChild<QPushButton*>(name), nullptr) << name;
  EXPECT_NE(virtualWindow->findChild<QSlider*>("temperature"), nullptr);

  // Chosen again after being closed: the same window comes back.
  history->close();
  choose("MENUBAR_MENU_VIEW_TEMPHISTORY");
  EXPECT_EQ(host->hostWindow(kHistoryWindow), history);
  EXPECT_TRUE(history->isVisible());
}

TEST_F(WindowsGuiTest, WithoutAVirtualInstrumentItsItemIsDimmed) {
  ui::close();
  host->addWindow(kVirtualWindow, {});  // what a start on real USB registers: nothing
  ASSERT_EQ(ui::init(0, nullptr), UI_OK);
  ASSERT_EQ(shellLoadPanels(), 0);
  ASSERT_NE(viewItem("MENUBAR_MENU_VIEW_VIRTUAL"), nullptr);
  EXPECT_FALSE(viewItem("MENUBAR_MENU_VIEW_VIRTUAL")->isEnabled());
  EXPECT_TRUE(viewItem("MENUBAR_MENU_VIEW_TEMPHISTORY")->isEnabled());
  viewItem("MENUBAR_MENU_VIEW_VIRTUAL")->trigger();  // a disabled action does nothing
  EXPECT_EQ(host->hostWindow(kVirtualWindow), nullptr);
}

// Pulling the cable in the window: the program sees the instrument go on its
// next tick (lamp off, serial greyed) and come back on the one after the
// plug (lamp on, serial shown, the chips set up again).
TEST_F(WindowsGuiTest, PlugAndUnplugInTheVirtualWindowDisconnectAndReconnectTheProgram) {
  tick();
  ASSERT_EQ(lastAlive, 1);
  EXPECT_TRUE(lampLit());
  EXPECT_EQ(serialShown(), "Q17");
  choose("MENUBAR_MENU_VIEW_VIRTUAL");
  auto* window = dynamic_cast<VirtualWindow*>(host->hostWindow(kVirtualWindow));
  ASSERT_NE(window, nullptr);
  auto* plug = window->findChild<QPushButton*>("plug");
  ASSERT_NE(plug, nullptr);
  EXPECT_EQ(plug->text(), "Unplug");

  QTest::mouseClick(plug, Qt::LeftButton);
  EXPECT_EQ(plug->text(), "Plug");
  EXPECT_EQ(sim::bridge(id), nullptr);
  EXPECT_TRUE(lampLit()) << "nothing changes before the tick looks";
  tick();
  EXPECT_EQ(lastAlive, 0);
  EXPECT_FALSE(lampLit());
  EXPECT_EQ(serialBackground(), QColor(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(window->findChild<QLabel*>("pll")->text(), "(unplugged)");

  QTest::mouseClick(plug, Qt::LeftButton);
  EXPECT_EQ(plug->text(), "Unplug");
  const int again = window->deviceId();
  ASSERT_GT(again, 0);
  EXPECT_NE(again, id);
  tick();
  EXPECT_EQ(lastAlive, 1);
  EXPECT_TRUE(lampLit());
  EXPECT_EQ(serialShown(), "Q17");
  EXPECT_DOUBLE_EQ(sim::instrument(again)->pll.outputHz(), 10.8e9);
  // The window shows it on one of its next refreshes.
  auto* pll = window->findChild<QLabel*>("pll");
  auto shows = [pll] { return pll->text().startsWith("Output 10.800000 GHz   locked"); };
  for (int waited = 0; waited < 5000 && !shows(); waited += 50) QTest::qWait(50);
  EXPECT_TRUE(shows()) << pll->text().toStdString();
}

// The window and the SIMulate commands work on one unit: what one of them
// does, the other sees, and a plug in either brings back the unit the
// program knows, not a second one.
TEST_F(WindowsGuiTest, TheWindowAndTheSimulateCommandsShareOneUnit) {
  remoteSimAttach(&backend, 0);
  const int session = remote::openSession();
  auto run = [session](const char* m) { return remote::execute(session, m); };
  tick();
  choose("MENUBAR_MENU_VIEW_VIRTUAL");
  auto* window = dynamic_cast<VirtualWindow*>(host->hostWindow(kVirtualWindow));
  ASSERT_NE(window, nullptr);
  auto* plug = window->findChild<QPushButton*>("plug");
  auto* slider = window->findChild<QSlider*>("temperature");
  ASSERT_TRUE(plug && slider);
  auto shows = [&](const char* text) {
    for (int waited = 0; waited < 2000 && plug->text() != text; waited += 50) QTest::qWait(50);
    return plug->text() == text;
  };

  // Pulled out and plugged back in the window: the commands reach that unit.
  QTest::mouseClick(plug, Qt::LeftButton);
  QTest::mouseClick(plug, Qt::LeftButton);
  EXPECT_EQ(run("SIM:PLUG?"), "1");
  EXPECT_EQ(run("SIM:TEMP 40;:SYST:ERR?"), "0,\"No error\"");
  ASSERT_GT(window->deviceId(), 0);
  EXPECT_DOUBLE_EQ(sim::instrument(window->deviceId())->board.lm71().temperature(), 40.0);
  tick();
  tick();
  EXPECT_EQ(lastAlive, 1);
  EXPECT_EQ(run("MEAS:TEMP?"), "4.000000E+01");
  for (int waited = 0; waited < 2000 && slider->value() != 80; waited += 50) QTest::qWait(50);
  EXPECT_EQ(slider->value(), 80) << "the slider follows the script's temperature";

  // Pulled out and plugged back by the commands: the window follows.
  EXPECT_EQ(run("SIM:PLUG 0;:SYST:ERR?"), "0,\"No error\"");
  EXPECT_TRUE(shows("Plug"));
  EXPECT_EQ(run("SIM:PLUG 1;:SYST:ERR?"), "0,\"No error\"");
  EXPECT_TRUE(shows("Unplug"));
  ASSERT_EQ(sim::devices().size(), 1u);
  EXPECT_EQ(window->deviceId(), sim::devices().front());

  // Pulled out by the commands, plugged back by the window: one unit, the
  // program's, connected with its settings and at its temperature.
  EXPECT_EQ(run("SIM:PLUG 0"), "");
  tick();
  EXPECT_EQ(lastAlive, 0);
  QTest::mouseClick(plug, Qt::LeftButton);
  ASSERT_EQ(sim::devices().size(), 1u);
  EXPECT_EQ(window->deviceId(), sim::devices().front());
  EXPECT_EQ(run("SIM:PLUG?"), "1");
  tick();
  tick();
  EXPECT_EQ(lastAlive, 1);
  EXPECT_EQ(run("SIM:PLL:FREQ?;:MEAS:TEMP?"), "1.0800000000E+10;4.000000E+01");
  EXPECT_NE(run("SIM:DAC:CODE? 5"), "0") << "the connection set the DACs up";
  remote::closeSession(session);
}

// The slider heats the board; the program reads it on the next tick, the
// history records it and the replugged board keeps it.
TEST_F(WindowsGuiTest, TemperatureSliderReachesTheProgramAndTheHistory) {
  tick();
  choose("MENUBAR_MENU_VIEW_VIRTUAL");
  auto* window = dynamic_cast<VirtualWindow*>(host->hostWindow(kVirtualWindow));
  ASSERT_NE(window, nullptr);
  auto* slider = window->findChild<QSlider*>("temperature");
  ASSERT_NE(slider, nullptr);
  slider->setFocus();
  slider->setValue(150);  // 75 degC in half degrees
  EXPECT_DOUBLE_EQ(sim::instrument(id)->board.lm71().temperature(), 75.0);
  ui::clockAdvance(0.5);
  tick();
  char shown[16] = "";
  ui::getValue(panelMain, PANELMAIN_TEXTMSG_TEMPERATURE, shown, sizeof shown);
  EXPECT_STREQ(shown, "75.00");
  TempPoint latest{};
  ASSERT_TRUE(tempHistoryLatest(&latest));
  EXPECT_FLOAT_EQ(latest.celsius, 75.0f);
  EXPECT_EQ(tempHistorySize(), 2);

  window->togglePlug();
  window->togglePlug();
  EXPECT_DOUBLE_EQ(sim::instrument(window->deviceId())->board.lm71().temperature(), 75.0);
}

TEST_F(WindowsGuiTest, FaultButtonsArmTheBackendsFaults) {
  choose("MENUBAR_MENU_VIEW_VIRTUAL");
  QWidget* window = host->hostWindow(kVirtualWindow);
  ASSERT_NE(window, nullptr);
  for (const char* name : {"failWrite", "shortRead", "strayBytes", "unplugAtWrite"})
    QTest::mouseClick(window->findChild<QPushButton*>(name), Qt::LeftButton);
  EXPECT_EQ(backend.faults().armed(), 4);
  EXPECT_EQ(window->findChild<QLabel*>("armed")->text(), "4 armed");
  // The first tick meets them and the program survives: the unplug ends the
  // connection quietly (any box it shows is dismissed as a user would), and
  // it connects on a later tick once the instrument is plugged back in.
  QStringList boxes;
  QTimer dismiss;
  QObject::connect(&dismiss, &QTimer::timeout, [&boxes] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes << box->text();
      box->accept();
    }
  });
  dismiss.start(20);
  tick();
  tick();
  dismiss.stop();
  EXPECT_TRUE(boxes.isEmpty()) << "a unit that leaves mid-sequence raises no box: "
                               << boxes.join(" | ").toStdString();
  EXPECT_EQ(sim::bridge(id), nullptr) << "unplugged at the write";
  EXPECT_LT(backend.faults().armed(), 4);
  QTest::mouseClick(window->findChild<QPushButton*>("plug"), Qt::LeftButton);
  tick();
  EXPECT_EQ(lastAlive, 1);
  QTest::mouseClick(window->findChild<QPushButton*>("failWrite"), Qt::LeftButton);
  QTest::mouseClick(window->findChild<QPushButton*>("clearFaults"), Qt::LeftButton);
  EXPECT_EQ(backend.faults().armed(), 0);
}

TEST_F(WindowsGuiTest, SaveCsvWritesTheSeriesWhereTheUserSays) {
  tick();
  ui::clockAdvance(0.5);
  tick();
  choose("MENUBAR_MENU_VIEW_TEMPHISTORY");
  QWidget* history = host->hostWindow(kHistoryWindow);
  ASSERT_NE(history, nullptr);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = QDir(dir.path()).filePath("run.csv");
  answerFileDialog(path);
  QTest::mouseClick(history->findChild<QPushButton*>("saveCsv"), Qt::LeftButton);
  QFile csv(path);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "time,seconds,celsius");
  EXPECT_TRUE(lines[1].endsWith(",0.0,25.00")) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].endsWith(",0.5,25.00")) << lines[2].toStdString();

  // A folder that is not there: the user is told, nothing is pretended.
  QString told;
  whenShown<QMessageBox>([&](QMessageBox* box) {
    told = box->text();
    box->accept();
  });
  EXPECT_FALSE(static_cast<HistoryWindow*>(history)->saveCsv("/nonexistent-folder/run.csv"));
  EXPECT_EQ(told, "Cannot write /nonexistent-folder/run.csv");
}

}  // namespace

// The status line under the main panel: lock, temperature in the caption's
// colours (grey while stale) and the remote clients with their sign.
TEST_F(WindowsGuiTest, StatusLineUnderThePanelShowsLockTemperatureAndRemote) {
  // (Without Q_OBJECT of its own, the line is found by its name.)
  auto* line =
      dynamic_cast<MainStatusLine*>(qtPanelWindow(panelMain)->findChild<QWidget*>("statusLine"));
  ASSERT_NE(line, nullptr);
  auto* client = qtPanelWindow(panelMain)->findChild<QWidget*>("client");
  qtPanelWindow(panelMain)->layout()->activate();
  EXPECT_GT(line->geometry().top(), client->geometry().bottom());
  EXPECT_EQ(line->width(), client->width());
  auto label = [line](const char* name) { return line->findChild<QLabel*>(name); };
  auto colour = [](QLabel* l) { return l->palette().color(QPalette::WindowText); };
  line->refresh();
  EXPECT_EQ(label("pllStatus")->text(), "PLL lock unknown");
  EXPECT_EQ(label("temperatureStatus")->text(), "Board temperature: no reading");
  EXPECT_FALSE(label("remoteSign")->isVisibleTo(line));

  tick();
  line->refresh();
  EXPECT_EQ(label("pllStatus")->text(), "PLL locked");
  EXPECT_EQ(label("temperatureStatus")->text(), QString::fromUtf8("Board 25.00 \u00B0C normal"));
  EXPECT_EQ(colour(label("temperatureStatus")), QColor(0x00, 0x80, 0x00));

  ASSERT_TRUE(sim::instrument(id)->board.lm71().setTemperature(75));
  ui::clockAdvance(0.5);
  tick();
  line->refresh();
  EXPECT_EQ(label("temperatureStatus")->text(), QString::fromUtf8("Board 75.00 \u00B0C hot"));
  EXPECT_EQ(colour(label("temperatureStatus")), QColor(0x80, 0x00, 0x00));

  // A reference divider of 2 unlocks the PLL; a lock read finds it so.
  pll_write(0x02, 2);
  ASSERT_EQ(pllReadLock(), 0);
  line->refresh();
  EXPECT_EQ(label("pllStatus")->text(), "PLL UNLOCKED");
  EXPECT_EQ(colour(label("pllStatus")), QColor(0x80, 0x00, 0x00));

  ui::setValue(panelDebug, PANELDEBUG_DEBUG_NOREADS, 1);
  ui::clockAdvance(0.5);
  tick();
  line->refresh();
  EXPECT_EQ(label("temperatureStatus")->text(), QString::fromUtf8("Board 75.00 \u00B0C (stale)"));
  EXPECT_EQ(colour(label("temperatureStatus")), QColor(0x80, 0x80, 0x80));

  showRemoteClients(2);
  line->refresh();
  EXPECT_TRUE(label("remoteSign")->isVisibleTo(line));
  EXPECT_EQ(label("remoteSign")->text(), "Remote");
  EXPECT_EQ(label("remoteClients")->text(), "2 remote clients");
  EXPECT_TRUE(qtPanelWindow(panelMain)->windowTitle().endsWith("[Remote: 2 clients]"));
  showRemoteClients(0);
  line->refresh();
  EXPECT_FALSE(label("remoteSign")->isVisibleTo(line));
  EXPECT_EQ(label("remoteClients")->text(), "0 remote clients");

  // Remote control beyond loopback: unsecure mode, with what it means.
  EXPECT_FALSE(label("unsecureMode")->isVisibleTo(line));
  showUnsecureMode(true);
  line->refresh();
  EXPECT_TRUE(label("unsecureMode")->isVisibleTo(line));
  EXPECT_EQ(label("unsecureMode")->text(), "Unsecure mode: no authentication");
  EXPECT_TRUE(
      label("unsecureMode")
          ->toolTip()
          .startsWith(
              "Unsecure mode: raw SCPI and VXI-11 listen beyond this PC and take commands without "
              "authentication"));
  showUnsecureMode(false);
  line->refresh();
  EXPECT_FALSE(label("unsecureMode")->isVisibleTo(line));
}

// A three-point list typed into the Sequence window and run with its
// buttons on the program's timers: the panel and the chips follow each
// point, the window marks it and shows the progress, and the log saved from
// the window holds every applied point.
TEST_F(WindowsGuiTest, SequenceWindowRunsAThreePointListAndSavesItsLog) {
  tick();
  ASSERT_EQ(lastAlive, 1);
  choose("MENUBAR_MENU_VIEW_SEQUENCE");
  auto* window = dynamic_cast<SequenceWindow*>(host->hostWindow(kSequenceWindow));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Sequence");
  auto* points = window->findChild<QTableWidget*>("points");
  ASSERT_NE(points, nullptr);
  auto press = [window](const char* name) {
    auto* b = window->findChild<QPushButton*>(name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  };
  const char* const cells[3][SEQ_COLUMNS] = {{"1e5", "10.8", "2", "Digital", "", "0.5"},
                                             {"2e5", "11.5", "4", "", "", ""},
                                             {"3e5", "12", "6", "", "", ""}};
  for (int r = 0; r < 3; ++r) {
    points->setCurrentCell(-1, -1);  // Insert then appends
    press("insert");
    for (int c = 0; c < SEQ_COLUMNS; ++c) points->setItem(r, c, new QTableWidgetItem(cells[r][c]));
  }
  ASSERT_EQ(points->rowCount(), 3);

  press("run");
  EXPECT_EQ(stepListState(), STEP_RUNNING) << window->message().toStdString();
  EXPECT_DOUBLE_EQ(sim::instrument(id)->pll.outputHz(), 10.8e9);
  QCoreApplication::processEvents();
  QTest::qWait(150);  // the window's refresh
  EXPECT_EQ(points->verticalHeaderItem(0)->text(), QString::fromUtf8("\u25B6 1"));
  auto* progress = window->findChild<QProgressBar*>("progress");
  EXPECT_GT(progress->value(), 0);
  EXPECT_LT(progress->value(), 1000);
  EXPECT_TRUE(window->findChild<QLabel*>("timeLeft")->text().endsWith(" s left"));
  EXPECT_FALSE(window->findChild<QPushButton*>("run")->isEnabled());

  std::vector<double> seen;
  for (int i = 0; i < 40 && stepListState() != STEP_IDLE; ++i) {
    ui::clockAdvance(0.1);
    ui::fireDueTimers();
    const double hz = sim::instrument(id)->pll.outputHz();
    if (seen.empty() || seen.back() != hz) seen.push_back(hz);
  }
  EXPECT_EQ(stepListState(), STEP_IDLE);
  EXPECT_EQ(seen, (std::vector<double>{10.8e9, 11.5e9, 12e9}));
  QTest::qWait(150);
  EXPECT_EQ(window->message(), "Ended (done) after 3 applied points.");
  EXPECT_EQ(progress->value(), 1000);
  EXPECT_EQ(window->findChild<QPlainTextEdit*>("log")->document()->blockCount(), 3);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = QDir(dir.path()).filePath("run.csv");
  answerFileDialog(path);
  press("saveLog");
  QFile csv(path);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << window->message().toStdString();
  const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines[0].startsWith("time,elapsed_s,pass,point,jitter_hz,frequency_hz,amplitude_ps"));
  const char* const hz[] = {"10800000000", "11500000000", "12000000000"};
  const char* const ps[] = {"2", "4", "6"};
  for (int i = 0; i < 3; ++i) {
    const QStringList f = lines[i + 1].split(',');
    ASSERT_EQ(f.size(), 14) << lines[i + 1].toStdString();
    EXPECT_EQ(f[3], QString::number(i + 1));
    EXPECT_EQ(f[4], QString::number((i + 1) * 100000));
    EXPECT_EQ(f[5], hz[i]);
    EXPECT_EQ(f[6], ps[i]);
    EXPECT_EQ(f[11], "1") << "locked";
    EXPECT_EQ(f[12], "25.00");
    EXPECT_EQ(f[13], "0") << "not clipped";
  }
}

// Template mode: the amplitudes at the frequencies entered, with the margin;
// one outside the template refuses the list until it is taken out.
TEST_F(WindowsGuiTest, SequenceTemplateListsAmplitudesAndFillsThePoints) {
  choose("MENUBAR_MENU_VIEW_SEQUENCE");
  auto* window = dynamic_cast<SequenceWindow*>(host->hostWindow(kSequenceWindow));
  ASSERT_NE(window, nullptr);
  QTemporaryDir dir;
  const QString file =
      writeFile(dir.path(), "template.txt",
                "jitter frequency Hz, amplitude UI\n1e4, 1.5\n1e5, 1.5\n1e6, 0.15\n8e7, 0.15\n");
  ASSERT_TRUE(window->loadTemplate(file));
  window->findChild<QDoubleSpinBox*>("margin")->setValue(10);
  auto* frequencies = window->findChild<QLineEdit*>("frequencies");
  frequencies->setText("1e5, 1e6 1e8");
  QTest::mouseClick(window->findChild<QPushButton*>("listAmplitudes"), Qt::LeftButton);
  EXPECT_TRUE(window->message().contains("1e+08 Hz is outside the template (10000 to 8e+07 Hz)"))
      << window->message().toStdString();
  EXPECT_FALSE(window->useTemplatePoints());

  frequencies->setText("1e5, 1e6");
  QTest::mouseClick(window->findChild<QPushButton*>("listAmplitudes"), Qt::LeftButton);
  auto* listed = window->findChild<QTableWidget*>("templateTable");
  ASSERT_EQ(listed->rowCount(), 2);
  EXPECT_EQ(listed->item(0, 2)->text(), "1.65");
  EXPECT_EQ(listed->item(1, 2)->text(), "0.165");
  QTest::mouseClick(window->findChild<QPushButton*>("usePoints"), Qt::LeftButton);
  const SeqTable t = window->table();
  EXPECT_EQ(t.unit, SEQ_UI);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0][SEQ_JITTER_HZ], "100000");
  EXPECT_EQ(t.rows[1][SEQ_AMPLITUDE], "0.165");
  EXPECT_EQ(t.rows[0][SEQ_DWELL], "1");
}

namespace {

// A template's amplitudes beyond what the level reaches (nominal: 10 ps,
// 0.108 UI at 10.8 Gbit/s) are marked when listed and when the run is
// refused, in the template's unit; with "Clip to reach" they run at the end
// of the reach, marked as clipped in the table, the log and its CSV.
TEST_F(WindowsGuiTest, SequenceMarksPointsBeyondTheReachAndRunsThemClipped) {
  tick();
  ASSERT_EQ(lastAlive, 1);
  choose("MENUBAR_MENU_VIEW_SEQUENCE");
  auto* window = dynamic_cast<SequenceWindow*>(host->hostWindow(kSequenceWindow));
  ASSERT_NE(window, nullptr);
  QTemporaryDir dir;
  const QString file = writeFile(dir.path(), "template.txt", "1e4, 1.5\n1e5, 0.05\n1e6, 0.05\n");
  ASSERT_TRUE(window->loadTemplate(file));
  window->findChild<QLineEdit*>("frequencies")->setText("1e4 1e6");
  QTest::mouseClick(window->findChild<QPushButton*>("listAmplitudes"), Qt::LeftButton);
  auto* listed = window->findChild<QTableWidget*>("templateTable");
  ASSERT_EQ(listed->rowCount(), 2);
  EXPECT_TRUE(listed->item(0, 2)->toolTip().contains("Beyond the reach")) << "1.5 UI";
  EXPECT_TRUE(listed->item(0, 2)->toolTip().contains("0 to 0.108 UI at 10.8 Gbit/s"))
      << listed->item(0, 2)->toolTip().toStdString();
  EXPECT_TRUE(listed->item(1, 2)->toolTip().isEmpty()) << "0.05 UI is within";
  EXPECT_TRUE(window->message().contains("1 lie beyond the reach"))
      << window->message().toStdString();

  QTest::mouseClick(window->findChild<QPushButton*>("usePoints"), Qt::LeftButton);
  auto* points = window->findChild<QTableWidget*>("points");
  points->item(0, SEQ_DWELL)->setText("0.5");
  EXPECT_FALSE(window->run());
  EXPECT_TRUE(window->message().contains("1 point(s) beyond the reach"))
      << window->message().toStdString();
  EXPECT_EQ(stepListState(), STEP_IDLE);
  EXPECT_TRUE(points->item(0, SEQ_AMPLITUDE)->toolTip().startsWith("Beyond the reach at point 1"));
  EXPECT_TRUE(points->item(1, SEQ_AMPLITUDE)->toolTip().isEmpty());

  window->findChild<QCheckBox*>("clip")->setChecked(true);
  ASSERT_TRUE(window->run()) << window->message().toStdString();
  EXPECT_TRUE(points->item(0, SEQ_AMPLITUDE)->toolTip().startsWith("Clipped at point 1"));
  for (int i = 0; i < 40 && stepListState() != STEP_IDLE; ++i) {
    ui::clockAdvance(0.1);
    ui::fireDueTimers();
  }
  ASSERT_EQ(stepListState(), STEP_IDLE);
  ASSERT_EQ(seqLog().size(), 2u);
  EXPECT_TRUE(seqLog()[0].record.clipped);
  EXPECT_NEAR(seqLog()[0].record.amplitudeUi, 0.108, 1e-6) << "the top of the reach";
  EXPECT_FALSE(seqLog()[1].record.clipped);
  QTest::qWait(150);
  EXPECT_TRUE(window->findChild<QPlainTextEdit*>("log")->toPlainText().contains("CLIPPED"));
}

// File > "Calibration...": a bad table is refused with its line, a good one
// shows its provenance and coverage, a past due date is said, and the
// panel's mark follows.
TEST_F(WindowsGuiTest, CalibrationWindowLoadsShowsAndClearsTheUnitsTable) {
  tick();
  ASSERT_EQ(lastAlive, 1);
  host->addWindow(kCalibrationWindow, [] { return new CalibrationWindow; });
  ui::userMenu(ui::panelMenuBar(panelMain), MENUBAR_MENU_FILE_CALIBRATION);
  auto* window = dynamic_cast<CalibrationWindow*>(host->hostWindow(kCalibrationWindow));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Calibration");
  EXPECT_TRUE(window->provenance().contains("No calibration table for unit Q17"));
  auto* mark = qobject_cast<QLabel*>(qtCtrlWidget(panelMain, PANELMAIN_JITTER_NOMINAL));
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->text(), "nominal");
  EXPECT_TRUE(mark->toolTip().contains("Nominal: 10 ps per unit")) << mark->toolTip().toStdString();

  QTemporaryDir dir;
  auto write = [&dir](const char* name, const char* text) {
    return writeFile(dir.path(), name, text);
  };
  const char* const good =
      "# QT4410 jitter calibration\n# serial: Q17\n# date: 2019-01-01\n# due: 2020-01-01\n"
      "# method: jitter analyser\n# reference: JA-1\n"
      "source,gain_db,clock_hz,level,jitter_ps,uncertainty_ps\n"
      "EXT,0,10.8e9,0,0.5,0.05\nEXT,0,10.8e9,1,12,0.2\n";
  EXPECT_FALSE(window->loadTable(write("bad.csv",
                                       "# serial: Q17\n# date: 2019-01-01\n"
                                       "# due: 2020-01-01\nwrong heading\n")));
  EXPECT_TRUE(window->message().contains("line 4: the column heading"))
      << window->message().toStdString();
  ASSERT_TRUE(window->loadTable(write("good.csv", good))) << window->message().toStdString();
  EXPECT_TRUE(window->provenance().contains("reference: JA-1"));
  EXPECT_TRUE(window->provenance().contains("rows: 2"));
  EXPECT_TRUE(window->provenance().contains(QString::fromStdString(calSha256(good))));
  EXPECT_TRUE(window->findChild<QLabel*>("due")->text().contains("PAST DUE"));
  EXPECT_TRUE(window->findChild<QPlainTextEdit*>("coverage")
                  ->toPlainText()
                  .contains("EXT 0 dB: 1 clock 10.8 to 10.8 GHz, levels 0 to 1"));
  // The panel (source External, gain 0 dB, 10.8 GHz, level 0.25) is covered.
  QCoreApplication::processEvents();
  EXPECT_TRUE(mark->text().startsWith("calibrated")) << mark->text().toStdString();
  EXPECT_NEAR(
      qobject_cast<QDoubleSpinBox*>(qtCtrlWidget(panelMain, PANELMAIN_INSERTED_JITTER_PS))->value(),
      3.4, 0.05);
  ASSERT_TRUE(window->clearTable());
  QCoreApplication::processEvents();
  EXPECT_EQ(mark->text(), "nominal");
}

// While a step list runs, the status line says where it is; a frequency
// typed on the panel is refused, the field shows the run's value again and
// the status line says why; after the run both lines go.
TEST_F(WindowsGuiTest, StatusLineShowsTheRunAndARefusedChange) {
  tick();
  ASSERT_EQ(lastAlive, 1);
  auto* line =
      dynamic_cast<MainStatusLine*>(qtPanelWindow(panelMain)->findChild<QWidget*>("statusLine"));
  ASSERT_NE(line, nullptr);
  auto label = [line](const char* name) { return line->findChild<QLabel*>(name); };
  line->refresh();
  EXPECT_FALSE(label("runStatus")->isVisibleTo(line));
  EXPECT_FALSE(label("runRefused")->isVisibleTo(line));

  stepListSetColumn(STEP_FREQUENCY, {11e9, 12e9});
  stepListSetTrigger(STEP_TRIGGER_BUS);
  ASSERT_TRUE(ui::runAsCallback(
      [](void*) {
        stepListStart(nullptr);
        stepListTrigger();
      },
      nullptr));
  ASSERT_EQ(stepListState(), STEP_RUNNING);
  line->refresh();
  EXPECT_TRUE(label("runStatus")->isVisibleTo(line));
  EXPECT_EQ(label("runStatus")->text(), "Step list: point 1 of 2");

  auto* spin = qtCtrlWidget(panelMain, PANELMAIN_FREQUENCY)->findChild<QDoubleSpinBox*>();
  ASSERT_NE(spin, nullptr);
  qtPanelWindow(panelMain)->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(qtPanelWindow(panelMain)));
  spin->setFocus();
  spin->selectAll();
  QTest::keyClicks(spin, "12.7");
  QTest::keyClick(spin, Qt::Key_Return);
  EXPECT_EQ(spin->text(), "11.000");
  EXPECT_DOUBLE_EQ(sim::instrument(id)->pll.outputHz(), 11e9);
  line->refresh();
  EXPECT_TRUE(label("runRefused")->isVisibleTo(line));
  EXPECT_EQ(label("runRefused")->text(),
            "A step list drives the frequency: pause or stop it first");

  ASSERT_TRUE(ui::runAsCallback([](void*) { stepListAbort(); }, nullptr));
  line->refresh();
  EXPECT_FALSE(label("runStatus")->isVisibleTo(line));
  EXPECT_FALSE(label("runRefused")->isVisibleTo(line));
}

// Escape in a number field of the Sequence window puts back the value
// shown before the typing; leaving the field then changes nothing.
TEST_F(WindowsGuiTest, EscapeCancelsATypedNumberInTheSequenceWindow) {
  choose("MENUBAR_MENU_VIEW_SEQUENCE");
  QWidget* window = host->hostWindow(kSequenceWindow);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  int tried = 0;
  for (QAbstractSpinBox* spin : window->findChildren<QAbstractSpinBox*>()) {
    if (!spin->isVisible() || !spin->isEnabled() || spin->isReadOnly()) continue;
    SCOPED_TRACE(spin->objectName().toStdString());
    ++tried;
    spin->setFocus();
    const QString before = spin->text();
    spin->selectAll();
    QTest::keyClicks(spin, "7");
    ASSERT_NE(spin->text(), before);
    QTest::keyClick(spin, Qt::Key_Escape);
    EXPECT_EQ(spin->text(), before);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(spin, Qt::Key_Tab);
    EXPECT_EQ(spin->text(), before);
  }
  EXPECT_GT(tried, 0) << "the window has a number field";
}

}  // namespace
