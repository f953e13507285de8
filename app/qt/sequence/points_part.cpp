/*
 * Edits the points of a step list in a table, turns the cells into a SeqTable and starts or
 * resumes that list on the instrument. run() copies the table and the pass, trigger and clip
 * settings into a Work, runs startList as a run-time callback, then reports the outcome through
 * say_ and marks the out-of-reach amplitudes with markReach. markPoint highlights the running row
 * and remembers it in marked_; every change to the rows resets marked_ to -1, so a row that has
 * moved or gone is never cleared as though it were still marked.
 */
#include "app/qt/sequence/points_part.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "link/usb.h"
#include "ui/runtime.h"

namespace {

// Work the engine does on the instrument runs as a callback of the
// run-time, so never beside another callback or while one of its boxes waits.
struct Work {
  SeqTable table;
  int count = 1;
  StepTrigger trigger = STEP_TRIGGER_TIMER;
  bool clip = false;
  // Stays at -1 whenever startList returns before it calls stepListStart, so run() reports "Not
  // started" with the error in err.
  int rc = -1;
  StepError err;
  std::vector<StepReach> beyond;  // amplitude points beyond their reach
};

// A paused list is only resumed, not rebuilt. Otherwise the steps run in order: convert,
// configure, collect the out-of-reach points, check, then start. Each failing step returns with
// err filled and rc still -1.
void startList(void* data) {
  auto* w = static_cast<Work*>(data);
  if (stepListState() == STEP_PAUSED) {
    w->rc = stepListStart(&w->err);
    return;
  }
  // A true return is a failure: the list is not touched further.
  if (seqTableToList(w->table, &w->err)) return;
  stepListSetCount(w->count);
  stepListSetTrigger(w->trigger);
  stepListSetClip(w->clip);
  // Read before stepListCheck, so run() can mark these points even when the check refuses the
  // start.
  w->beyond = stepListOutOfReach();
  if (stepListCheck(&w->err)) return;
  // Without a live instrument the start is refused with error code -241, after the list was built
  // and checked.
  if (!lastAlive) {
    w->err = {0, -241, "the instrument is not connected"};
    return;
  }
  seqLogSetJitterHz(seqTableJitterHz(w->table));
  w->rc = stepListStart(&w->err);
}

// Background of the running row, then the text colours of amplitudes refused as beyond their reach
// and of those clipped to it.
const QColor kMarked(0xFF, 0xE8, 0x80);
const QColor kBeyondColour(0xB0, 0, 0);
const QColor kClippedColour(0xC0, 0x60, 0x00);

// Indexed by column. The amplitude column's title comes from setTitles, which builds it from the
// unit instead of taking this array's entry.
const char* const kColumnTitles[SEQ_COLUMNS] = {"Jitter mod. (Hz)", "Frequency (GHz)", "",
                                                "Source",           "Rate divisor",    "Dwell (s)"};

// A level has no unit, so its column is just "Level"; every other unit puts its name in brackets.
QString amplitudeTitle(SeqUnit unit) {
  return unit == SEQ_LEVEL ? QString("Level") : QString("Amplitude (%1)").arg(seqUnitName(unit));
}

// An amplitude in the list's base unit (seconds or UI) as the table shows it.
QString inTableUnit(double v, SeqUnit unit) {
  if (unit == SEQ_UI) return QString::number(v, 'g', 4) + " UI";
  if (unit == SEQ_SECONDS) return QString::number(v, 'g', 4) + " s";
  return QString::number(v * 1e12, 'g', 4) + " ps";
}

// The object name lets setIdle find the button again with findChild.
QPushButton* button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

}  // namespace

PointsPart::PointsPart(SayFn say, std::function<void(SeqUnit)> unitChanged, QWidget* parent)
    : QWidget(parent), say_(std::move(say)), unitChanged_(std::move(unitChanged)) {
  points_ = new QTableWidget(0, SEQ_COLUMNS, this);
  points_->setObjectName("points");
  points_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  points_->setMinimumHeight(150);
  // Tab leaves the table, as it leaves any other field; the arrows move
  // between cells.
  points_->setTabKeyNavigation(false);
  unit_ = new QComboBox(this);
  unit_->setObjectName("unit");
  // The combo index equals the SeqUnit value; unit() and setTable depend on that.
  for (int u = 0; u < SEQ_UNITS; ++u) unit_->addItem(seqUnitName(static_cast<SeqUnit>(u)));
  auto* insert = button("Insert", "insert", this);
  auto* remove = button("Delete", "delete", this);
  auto* load = button("Load CSV...", "loadCsv", this);
  auto* save = button("Save CSV...", "saveCsv", this);
  auto* pointButtons = new QHBoxLayout;
  for (QWidget* w : {static_cast<QWidget*>(insert), static_cast<QWidget*>(remove),
                     static_cast<QWidget*>(load), static_cast<QWidget*>(save)})
    pointButtons->addWidget(w);
  pointButtons->addStretch(1);
  pointButtons->addWidget(new QLabel("Amplitude in", this));
  pointButtons->addWidget(unit_);

  count_ = new QSpinBox(this);
  count_->setObjectName("count");
  // Zero passes is shown as "endless" by the special value text.
  count_->setRange(0, 1000000);
  count_->setValue(1);
  count_->setSpecialValueText("endless");
  trigger_ = new QComboBox(this);
  trigger_->setObjectName("trigger");
  // Index 0 is the dwell timer and 1 the Step button, as trigger() maps them.
  trigger_->addItems({"Dwell timer", "Step button"});
  clip_ = new QCheckBox("Clip to reach", this);
  clip_->setObjectName("clip");
  clip_->setToolTip(
      "Amplitudes beyond what the internal level reaches at a point run at the nearest end of the "
      "reach, marked as clipped in the table, the log and the plot");
  auto* runRow = new QHBoxLayout;
  runRow->addWidget(new QLabel("Passes", this));
  runRow->addWidget(count_);
  runRow->addWidget(new QLabel("Step on", this));
  runRow->addWidget(trigger_);
  runRow->addWidget(clip_);
  runRow->addStretch(1);

  auto* note = new QLabel(
      "An empty column is left out; a value in the first row only is used for every point. "
      "Source: Digital, Analog, External, Dig + Ext, Ana + Ext (or 0 to 4).",
      this);
  note->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(points_);
  layout->addLayout(pointButtons);
  layout->addLayout(runRow);
  layout->addWidget(note);
  setTitles();

  // A unit change retitles the amplitude column and tells the owner, which can then redraw in the
  // new unit.
  connect(unit_, &QComboBox::currentIndexChanged, this, [this] {
    setTitles();
    if (unitChanged_) unitChanged_(unit());
  });
  connect(insert, &QPushButton::clicked, this, [this] { insertRow(); });
  connect(remove, &QPushButton::clicked, this, [this] { deleteRows(); });
  connect(load, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, "Load points", QString(),
                                                      "CSV files (*.csv);;All files (*)");
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty()) loadPoints(path);
  });
  connect(save, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, "Save points", "points.csv",
                                                      "CSV files (*.csv);;All files (*)");
    if (!path.isEmpty()) savePoints(path);
  });
}

void PointsPart::setTitles() {
  QStringList titles;
  for (int c = 0; c < SEQ_COLUMNS; ++c)
    titles << (c == SEQ_AMPLITUDE ? amplitudeTitle(unit()) : QString(kColumnTitles[c]));
  points_->setHorizontalHeaderLabels(titles);
}

// Returns false with the reason said in each of these cases: the list already runs, the run-time
// is busy, or the start was refused.
bool PointsPart::run() {
  Work work;
  work.table = table();
  work.count = count();
  work.trigger = trigger();
  work.clip = clip();
  // Taken before the callback, because startList changes the state when it resumes.
  const bool resuming = stepListState() == STEP_PAUSED;
  if (stepListState() == STEP_RUNNING) {
    say_("A list runs already (a remote client may have started it).", true);
    return false;
  }
  if (!ui::runAsCallback(startList, &work)) {
    say_("The program is busy (a box or another action is under way): try again.", true);
    return false;
  }
  // A resume skips the conversion, so beyond is empty and the marks of the first start are kept.
  if (!resuming) markReach(work.beyond, work.clip, work.table.unit);
  // A refusal that comes with unclipped out-of-reach points is explained as such, with the
  // engine's text in brackets.
  if (work.rc != 0 && !work.beyond.empty() && !work.clip) {
    say_(QString("Not started: %1 point(s) beyond the reach, marked in the table (%2). Tick "
                 "\"Clip to reach\" to run them at the nearest end of the reach.")
             .arg(work.beyond.size())
             .arg(QString::fromStdString(work.err.text)),
         true);
    return false;
  }
  if (work.rc != 0) {
    say_(QString("Not started: %1").arg(QString::fromStdString(work.err.text)), true);
    // err.point counts from 1, and 0 means no point: a point of 3 selects row 2.
    if (work.err.point > 0 && work.err.point <= points_->rowCount())
      points_->setCurrentCell(work.err.point - 1, 0);
    return false;
  }
  say_(resuming ? "Resumed."
       : work.beyond.empty()
           ? "Running."
           : QString("Running; %1 point(s) clipped to the reach.").arg(work.beyond.size()),
       false);
  return true;
}

int PointsPart::count() const { return count_->value(); }
StepTrigger PointsPart::trigger() const {
  return trigger_->currentIndex() == 0 ? STEP_TRIGGER_TIMER : STEP_TRIGGER_STEP;
}
bool PointsPart::clip() const { return clip_->isChecked(); }
SeqUnit PointsPart::unit() const { return static_cast<SeqUnit>(unit_->currentIndex()); }

// Save CSV is left out of this list, so the points can still be saved while a list runs.
void PointsPart::setIdle(bool idle) {
  for (const char* name : {"insert", "delete", "loadCsv"})
    if (auto* b = findChild<QPushButton*>(name)) b->setEnabled(idle);
  unit_->setEnabled(idle);
  count_->setEnabled(idle);
  trigger_->setEnabled(idle);
}

// A cell that was never edited has no item and gives an empty string. Cells are trimmed, and every
// row is kept even when blank.
SeqTable PointsPart::table() const {
  SeqTable t;
  t.unit = unit();
  for (int r = 0; r < points_->rowCount(); ++r) {
    SeqRow row;
    for (int c = 0; c < SEQ_COLUMNS; ++c) {
      const QTableWidgetItem* item = points_->item(r, c);
      row[static_cast<size_t>(c)] = item ? item->text().trimmed().toStdString() : "";
    }
    t.rows.push_back(row);
  }
  return t;
}

// Setting the unit fires currentIndexChanged when it differs, which retitles the table and calls
// unitChanged_. The new items carry no background, so the old mark is dropped with them.
void PointsPart::setTable(const SeqTable& t) {
  unit_->setCurrentIndex(t.unit);
  points_->setRowCount(static_cast<int>(t.rows.size()));
  for (int r = 0; r < points_->rowCount(); ++r)
    for (int c = 0; c < SEQ_COLUMNS; ++c)
      points_->setItem(r, c,
                       new QTableWidgetItem(QString::fromStdString(
                           t.rows[static_cast<size_t>(r)][static_cast<size_t>(c)])));
  marked_ = -1;
}

// The new row goes above the current row, or at the end when no row is current; the cursor moves
// to its frequency cell.
void PointsPart::insertRow() {
  const int at = points_->currentRow() >= 0 ? points_->currentRow() : points_->rowCount();
  points_->insertRow(at);
  points_->setCurrentCell(at, SEQ_FREQUENCY);
  marked_ = -1;
}

// The selected rows, or the current row when nothing is selected. Removing them from the highest
// down keeps the lower indexes valid: for rows 1 and 3, row 3 goes first.
void PointsPart::deleteRows() {
  std::vector<int> rows;
  for (const QModelIndex& i : points_->selectionModel()->selectedRows()) rows.push_back(i.row());
  if (rows.empty() && points_->currentRow() >= 0) rows.push_back(points_->currentRow());
  std::sort(rows.rbegin(), rows.rend());
  for (int r : rows) points_->removeRow(r);
  marked_ = -1;
}

// A true return from seqTableReadCsv is a failure with its reason in why; the table is left as it
// was.
bool PointsPart::loadPoints(const QString& path) {
  SeqTable t;
  std::string why;
  if (seqTableReadCsv(QFile::encodeName(path).constData(), &t, &why)) {
    say_(QString("Not loaded: %1").arg(QString::fromStdString(why)), true);
    return false;
  }
  setTable(t);
  say_(QString("%1 points from %2").arg(t.rows.size()).arg(QFileInfo(path).fileName()), false);
  return true;
}

bool PointsPart::savePoints(const QString& path) {
  if (seqTableWriteCsv(QFile::encodeName(path).constData(), table())) {
    say_(QString("Cannot write %1").arg(path), true);
    return false;
  }
  say_(QString("Points saved to %1").arg(QFileInfo(path).fileName()), false);
  return true;
}

// Every amplitude cell is reset first, so marks from an earlier start vanish. b.point counts from
// 0, and the tool-tip shows it from 1.
void PointsPart::markReach(const std::vector<StepReach>& beyond, bool clip, SeqUnit unit) {
  for (int r = 0; r < points_->rowCount(); ++r)
    if (QTableWidgetItem* item = points_->item(r, SEQ_AMPLITUDE)) {
      item->setForeground(QBrush());
      item->setToolTip("");
    }
  for (const StepReach& b : beyond) {
    QTableWidgetItem* item = points_->item(b.point, SEQ_AMPLITUDE);
    if (!item) {
      // A value given in the first row only serves every point: mark that cell.
      item = points_->item(0, SEQ_AMPLITUDE);
      if (!item) continue;
    }
    // A tool-tip reads, for example, "Clipped at point 4: the calibrated level reaches 5 ps to 120
    // ps".
    item->setForeground(clip ? kClippedColour : kBeyondColour);
    QString tip = QString("%1 at point %2: %3 reaches %4 to %5")
                      .arg(clip ? "Clipped" : "Beyond the reach")
                      .arg(b.point + 1)
                      .arg(b.calibrated ? "the calibrated level" : "the level (nominal)")
                      .arg(inTableUnit(b.low, unit))
                      .arg(inTableUnit(b.high, unit));
    // A reach in UI depends on the bit rate, so that rate is added.
    if (unit == SEQ_UI) tip += QString(" at %1 Gbit/s").arg(b.rateBps / 1e9, 0, 'g', 6);
    item->setToolTip(tip);
  }
}

// Repaints only when the mark moves. The old row is cleared before the new one is painted, and -1
// or a row out of range is skipped. Cells without an item get one, so that the whole row shows the
// background. The row header shows an arrow before the number while marked.
void PointsPart::markPoint(int point) {
  if (point == marked_) return;
  auto paintRow = [this](int row, const QBrush& brush) {
    if (row < 0 || row >= points_->rowCount()) return;
    for (int c = 0; c < SEQ_COLUMNS; ++c) {
      QTableWidgetItem* item = points_->item(row, c);
      if (!item) points_->setItem(row, c, item = new QTableWidgetItem);
      item->setBackground(brush);
    }
    points_->setVerticalHeaderItem(
        row, new QTableWidgetItem(brush == QBrush() ? QString::number(row + 1)
                                                    : QString::fromUtf8("\u25B6 %1").arg(row + 1)));
  };
  paintRow(marked_, QBrush());
  paintRow(point, kMarked);
  if (point >= 0 && point < points_->rowCount()) points_->scrollToItem(points_->item(point, 0));
  marked_ = point;
}
