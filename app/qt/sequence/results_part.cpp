/*
 * Shows the outcome of tolerance tests and step lists in four tabs, filled by polling the engines.
 * refreshTolerance and refreshList each append only what is new since their last call. For that
 * they keep counters of what is already shown: pointsShown_, testLogSize_, logShown_,
 * logDroppedShown_ and logGeneration_. When a new run is detected, those counters and their views
 * are reset. The test log is reread from its file only when that file's size changes.
 */
#include "app/qt/sequence/results_part.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "app/qt/sequence/sequence_plot.h"
#include "app/step_list.h"
#include "app/tolerance_run.h"

namespace {

// The list log view keeps at most this many lines and drops the oldest beyond it.
constexpr int kLogLinesShown = 2000;
// Four MiB.
constexpr qint64 kTestLogShown = 4 << 20;  // a log beyond it is shown from its end
const QColor kPassColour(0xC8, 0xF0, 0xC8);
const QColor kFailColour(0xF8, 0xC8, 0xC8);

QTableWidget* table(const char* name, const QStringList& titles, QWidget* parent) {
  auto* t = new QTableWidget(0, static_cast<int>(titles.size()), parent);
  t->setObjectName(name);
  t->setHorizontalHeaderLabels(titles);
  t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setTabKeyNavigation(false);
  return t;
}

// NaN marks a value not known, shown as an empty cell.
QString number(double v, int digits = 5) {
  return std::isnan(v) ? QString() : QString::number(v, 'g', digits);
}

// Only the last cell, the verdict, takes the pass or fail colour.
void setRow(QTableWidget* t, int row, const QStringList& cells, const QColor& verdict) {
  for (int c = 0; c < cells.size(); ++c) {
    auto* item = new QTableWidgetItem(cells[c]);
    if (c == cells.size() - 1) item->setBackground(verdict);
    t->setItem(row, c, item);
  }
}

QPlainTextEdit* logView(const char* name, QWidget* parent) {
  auto* v = new QPlainTextEdit(parent);
  v->setObjectName(name);
  v->setReadOnly(true);
  v->setFont(QFont("DejaVu Sans Mono", 8));
  // Tab moves focus on instead of inserting a tab character.
  v->setTabChangesFocus(true);
  return v;
}

}  // namespace

ResultsPart::ResultsPart(SayFn say, QWidget* parent) : QTabWidget(parent), say_(std::move(say)) {
  setObjectName("results");
  auto* pointsPage = new QWidget;
  points_ = table("testPoints",
                  {"Point", "Jitter (Hz)", "Mask (UI)", "Amplitude (UI)", "Amplitude (ps)", "Level",
                   "Generator (Vpp)", "Errors", "Verdict"},
                  pointsPage);
  auto* pointsLayout = new QVBoxLayout(pointsPage);
  pointsLayout->addWidget(points_);
  addTab(pointsPage, "Test points");

  auto* curvePage = new QWidget;
  curve_ = table("tolerance",
                 {"Jitter (Hz)", "Mask (UI)", "Mask + margin (UI)", "Tolerance (UI)",
                  "Over the mask", "Reach (UI)", "Verdict"},
                 curvePage);
  result_ = new QLabel("No test has run.", curvePage);
  result_->setObjectName("result");
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  openReport_ = new QPushButton("Open report", curvePage);
  openReport_->setObjectName("openReport");
  openReport_->setEnabled(false);
  auto* resultRow = new QHBoxLayout;
  resultRow->addWidget(result_, 1);
  resultRow->addWidget(openReport_);
  auto* curveLayout = new QVBoxLayout(curvePage);
  curveLayout->addWidget(curve_);
  curveLayout->addLayout(resultRow);
  addTab(curvePage, "Tolerance");

  testLog_ = logView("testLog", this);
  addTab(testLog_, "Test log");

  auto* listPage = new QWidget;
  log_ = logView("log", listPage);
  log_->setMaximumBlockCount(kLogLinesShown);
  auto* saveLogButton = new QPushButton("Save log CSV...", listPage);
  saveLogButton->setObjectName("saveLog");
  auto* logRow = new QHBoxLayout;
  logRow->addWidget(new QLabel("The step list's applied points", listPage));
  logRow->addStretch(1);
  logRow->addWidget(saveLogButton);
  auto* listLayout = new QVBoxLayout(listPage);
  listLayout->addWidget(log_);
  listLayout->addLayout(logRow);
  addTab(listPage, "List log");

  connect(openReport_, &QPushButton::clicked, this, [this] { openReport(); });
  connect(saveLogButton, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, "Save log", "sequence_log.csv",
                                                      "CSV files (*.csv);;All files (*)");
    if (!path.isEmpty()) saveLog(path);
  });
}

void ResultsPart::refreshTolerance() {
  const QString path = QString::fromStdString(tolLogPath());
  const std::vector<TolPointRecord>& points = tolPoints();
  // A different log path, or fewer points than are shown, means a new run. testLogSize_ of -1
  // forces the log to be read again.
  if (path != testLogPath_ || static_cast<int>(points.size()) < pointsShown_) {
    // A new run: its tables and log start empty.
    testLogPath_ = path;
    testLogSize_ = -1;
    pointsShown_ = 0;
    points_->setRowCount(0);
    testLog_->clear();
  }
  // Only the records past pointsShown_ are added, so each poll costs only the new points.
  for (; pointsShown_ < static_cast<int>(points.size()); ++pointsShown_) {
    const TolPointRecord& p = points[static_cast<size_t>(pointsShown_)];
    points_->insertRow(pointsShown_);
    setRow(
        points_, pointsShown_,
        {QString::number(p.number) + (p.afterUnplug ? " (after unplug)" : ""), number(p.hz, 8),
         number(p.maskUi), number(p.ui), number(p.ps), number(p.level), number(p.vpp),
         p.errors < 0 ? QString("operator") : QString::number(p.errors), p.pass ? "PASS" : "FAIL"},
        p.pass ? kPassColour : kFailColour);
    points_->scrollToBottom();
  }

  const std::vector<TolCurvePoint>& curve = tolCurve();
  const bool search = tolTest().mode == TOL_SEARCH;
  curve_->setRowCount(static_cast<int>(curve.size()));
  for (int r = 0; r < curve_->rowCount(); ++r) {
    const TolCurvePoint& c = curve[static_cast<size_t>(r)];
    const bool known = c.done && !std::isnan(c.toleranceUi);
    // Only a search finds a tolerance to compare with the mask: 0.3 UI against a 0.2 UI mask gives
    // "50.0 %".
    const QString over =
        known && search ? QString("%1 %").arg((c.toleranceUi / c.maskUi - 1) * 100, 0, 'f', 1) : "";
    setRow(
        curve_, r,
        {number(c.hz, 8), number(c.maskUi), number(c.limitUi), known ? number(c.toleranceUi) : "",
         over, number(c.reachUi), c.done ? (c.pass ? "PASS" : "FAIL") : ""},
        !c.done  ? QColor(Qt::white)
        : c.pass ? kPassColour
                 : kFailColour);
  }

  const TolState state = tolState();
  QString result;
  if (state == TOL_DONE) {
    static const char* const kOutcome[] = {"no result (stopped)", "PASS", "FAIL", "error"};
    // kOutcome is indexed by tolOutcome()'s value, in the order stopped, pass, fail, error.
    result = QString("Result: %1").arg(kOutcome[tolOutcome()]);
    if (!tolError().empty()) result += " - " + QString::fromStdString(tolError());
    result += "\nReport: " + QString::fromStdString(tolReportPath());
  } else if (state != TOL_IDLE) {
    result = QString("Frequency %1 of %2").arg(tolFrequencyIndex()).arg(tolFrequencyCount());
  }
  // While idle the label keeps its last text, so a finished result stays readable.
  if (!result.isEmpty() || state == TOL_DONE) result_->setText(result);
  openReport_->setEnabled(state == TOL_DONE &&
                          QFileInfo::exists(QString::fromStdString(tolReportPath())));

  // The log as the engine writes it, a line at a time.
  if (path.isEmpty()) return;
  const qint64 size = QFileInfo(path).size();
  // An unchanged size means no new lines, so the file is not read again.
  if (size == testLogSize_) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  // A log larger than kTestLogShown is shown from its last kTestLogShown bytes, and the whole view
  // is replaced on each read.
  if (size > kTestLogShown) file.seek(size - kTestLogShown);
  testLog_->setPlainText(QString::fromUtf8(file.read(kTestLogShown)));
  testLog_->moveCursor(QTextCursor::End);
  testLogSize_ = size;
}

bool ResultsPart::openReport() {
  const QString path = QString::fromStdString(tolReportPath());
  if (path.isEmpty() || !QFileInfo::exists(path)) {
    say_("No report to open yet.", true);
    return false;
  }
  // The desktop opens the file by its absolute local URL, with whatever program is set for it.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()))) {
    say_("No program to show " + path + " was found: open it in a browser.", true);
    return false;
  }
  return true;
}

void ResultsPart::refreshList(SeqUnit unit) {
  const std::deque<SeqLogEntry>& log = seqLog();
  // When seqLog() begins a new log, the view and both counters start over.
  if (seqLogGeneration() != logGeneration_) {  // a new run began a new log
    logGeneration_ = seqLogGeneration();
    logShown_ = 0;
    logDroppedShown_ = 0;
    log_->clear();
  }
  if (seqLogDropped() != logDroppedShown_) {
    // The oldest entries left the log: the view's count follows.
    const size_t gone = seqLogDropped() - logDroppedShown_;
    logShown_ = logShown_ > gone ? logShown_ - gone : 0;
    logDroppedShown_ = seqLogDropped();
  }
  for (; logShown_ < log.size(); ++logShown_) {
    const SeqLogEntry& e = log[logShown_];
    const StepRecord& r = e.record;
    // locked is 1 or 0, and any other value is unknown.
    const QString lock = r.locked == 1 ? "locked" : r.locked == 0 ? "UNLOCKED" : "lock ?";
    const QString celsius = std::isfinite(r.celsius)
                                ? QString::number(r.celsius, 'f', 2) + QString::fromUtf8(" \u00B0C")
                                : QString("- \u00B0C");
    log_->appendPlainText(QString("%1  pass %2 point %3  %4 GHz  %5 %6  %7  %8  %9%10")
                              .arg(QString::fromStdString(e.when).mid(11, 12))
                              .arg(r.pass)
                              .arg(r.point + 1)
                              .arg(r.frequencyHz / 1e9, 0, 'f', 6)
                              .arg(shownAmplitude(r, unit), 0, 'g', 5)
                              .arg(plotUnit(unit))
                              .arg(seqSourceName(r.source))
                              .arg(lock)
                              .arg(celsius)
                              .arg(r.clipped ? "  CLIPPED to the reach" : ""));
  }
}

bool ResultsPart::saveLog(const QString& path) {
  // A true return is a failure. The count said is the number of entries seqLog() still holds.
  if (seqLogWriteCsv(QFile::encodeName(path).constData())) {
    say_(QString("Cannot write %1").arg(path), true);
    return false;
  }
  say_(
      QString("%1 applied points saved to %2").arg(seqLog().size()).arg(QFileInfo(path).fileName()),
      false);
  return true;
}
