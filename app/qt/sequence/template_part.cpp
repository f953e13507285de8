/*
 * Turns a loaded jitter-tolerance template into a step list. Each typed modulation frequency is
 * looked up in template_ without and with the margin, and the results fill the table and listed_.
 * Use as points builds a SeqTable in UI from listed_ and hands it to the use callback. Every load
 * and every listing clears listed_, which is refilled only when all frequencies were accepted. So
 * Use as points never takes amplitudes from an older template or from a list with refused rows.
 */
#include "app/qt/sequence/template_part.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

#include "control/jitter.h"

namespace {

const QColor kBeyondColour(0xB0, 0, 0);

// The object name lets setIdle find the button with findChild.
QPushButton* button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

}  // namespace

TemplatePart::TemplatePart(SayFn say, std::function<void(const SeqTable&)> use, QWidget* parent)
    : QWidget(parent), say_(std::move(say)), use_(std::move(use)) {
  auto* loadTemplateButton = button("Load template...", "loadTemplate", this);
  templateFile_ = new QLabel("No template loaded", this);
  templateFile_->setObjectName("templateFile");
  margin_ = new QDoubleSpinBox(this);
  margin_->setObjectName("margin");
  margin_->setRange(kTemplateMinMargin, kTemplateMaxMargin);
  margin_->setDecimals(1);
  margin_->setSuffix(" %");
  frequencies_ = new QLineEdit(this);
  frequencies_->setObjectName("frequencies");
  frequencies_->setPlaceholderText("e.g. 1e4, 1e5, 1e6, 4e6");
  templateDwell_ = new QDoubleSpinBox(this);
  templateDwell_->setObjectName("templateDwell");
  templateDwell_->setRange(0.001, 1e6);
  templateDwell_->setDecimals(3);
  templateDwell_->setValue(1);
  templateDwell_->setSuffix(" s");
  auto* compute = button("List amplitudes", "listAmplitudes", this);
  auto* usePoints = button("Use as points", "usePoints", this);
  templateTable_ = new QTableWidget(0, 3, this);
  templateTable_->setObjectName("templateTable");
  templateTable_->setHorizontalHeaderLabels({"Jitter mod. (Hz)", "Template (UI)", "To apply (UI)"});
  templateTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  templateTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  templateTable_->setTabKeyNavigation(false);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(loadTemplateButton);
  fileRow->addWidget(templateFile_, 1);
  auto* form = new QFormLayout;
  form->addRow("Template", fileRow);
  form->addRow("Margin", margin_);
  form->addRow("Modulation frequencies (Hz)", frequencies_);
  form->addRow("Dwell per point", templateDwell_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(compute);
  buttons->addWidget(usePoints);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  layout->addWidget(templateTable_);

  connect(loadTemplateButton, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, "Load template", QString(),
                                                      "Text files (*.txt *.csv);;All files (*)");
    if (!path.isEmpty()) loadTemplate(path);
  });
  connect(compute, &QPushButton::clicked, this, [this] { computeTemplate(); });
  connect(usePoints, &QPushButton::clicked, this, [this] { useTemplatePoints(); });
}

void TemplatePart::setIdle(bool idle) {
  // Only Use as points depends on the run: while a list or test runs, it cannot replace the Points
  // table.
  if (auto* b = findChild<QPushButton*>("usePoints")) b->setEnabled(idle);
}

bool TemplatePart::loadTemplate(const QString& path) {
  std::vector<TemplatePoint> points;
  std::string why;
  // A nonzero result from readTemplateFile is a failure, with the reason in why.
  if (readTemplateFile(QFile::encodeName(path).constData(), &points, &why)) {
    say_(QString("Template not loaded: %1").arg(QString::fromStdString(why)), true);
    return false;
  }
  template_ = std::move(points);
  // A new template makes the old listing void, so it is cleared along with its table.
  listed_.clear();
  templateTable_->setRowCount(0);
  templateFile_->setText(QString("%1: %2 points, %3 to %4 Hz")
                             .arg(QFileInfo(path).fileName())
                             .arg(template_.size())
                             .arg(template_.front().hz, 0, 'g', 6)
                             .arg(template_.back().hz, 0, 'g', 6));
  say_("Template loaded.", false);
  return true;
}

bool TemplatePart::computeTemplate() {
  // Cleared first, so that a refused listing leaves nothing for Use as points.
  listed_.clear();
  templateTable_->setRowCount(0);
  if (template_.empty()) {
    say_("Load a template first.", true);
    return false;
  }
  // Commas, semicolons and whitespace all separate entries: "1e4, 1e5;1e6 4e6" gives four.
  static const QRegularExpression separators("[,;\\s]+");
  const QStringList given = frequencies_->text().split(separators, Qt::SkipEmptyParts);
  if (given.isEmpty()) {
    say_("Enter the modulation frequencies in Hz.", true);
    return false;
  }
  QStringList refused;
  std::vector<std::pair<double, double>> listed;
  int beyond = 0;
  for (const QString& text : given) {
    bool ok = false;
    const double hz = text.toDouble(&ok);
    const int row = templateTable_->rowCount();
    templateTable_->insertRow(row);
    templateTable_->setItem(row, 0, new QTableWidgetItem(text));
    double plain = 0, applied = 0;
    std::string why;
    // A refusal is a text that is not a number, or a nonzero result from templateAmplitude at
    // margin 0 or at the set margin. The row still stays in the table with the reason.
    if (!ok || templateAmplitude(template_, hz, 0, &plain, &why) ||
        templateAmplitude(template_, hz, margin_->value(), &applied, &why)) {
      const QString reason = ok ? QString::fromStdString(why) : text + " is not a number";
      templateTable_->setItem(row, 1, new QTableWidgetItem("refused"));
      templateTable_->setItem(row, 2, new QTableWidgetItem(reason));
      refused << reason;
      continue;
    }
    templateTable_->setItem(row, 1, new QTableWidgetItem(QString::number(plain, 'g', 6)));
    auto* toApply = new QTableWidgetItem(QString::number(applied, 'g', 6));
    // What the level reaches at the panel's source, gain, clock and data rate.
    double lo = 0, hi = 0;
    bool calibrated = false;
    jitterReachAt(jitterSetting(), &lo, &hi, &calibrated);
    // lo and hi are in ps and are compared in UI, with 5e-7 UI of slack so that a value on the
    // edge is not marked. Points beyond the reach are only marked and are still listed.
    if (applied < psToUi(lo) - 5e-7 || applied > psToUi(hi) + 5e-7) {
      ++beyond;
      toApply->setForeground(kBeyondColour);
      toApply->setToolTip(
          QString("Beyond the reach: %1 %2 to %3 UI at %4 Gbit/s")
              .arg(calibrated ? "the calibrated level reaches" : "the level reaches (nominal)")
              .arg(psToUi(lo), 0, 'g', 4)
              .arg(psToUi(hi), 0, 'g', 4)
              .arg(unitIntervalRateGhz(), 0, 'g', 6));
    }
    templateTable_->setItem(row, 2, toApply);
    listed.emplace_back(hz, applied);
  }
  // A single refused frequency makes the whole listing fail, even though the accepted rows stay
  // visible.
  if (!refused.isEmpty()) {
    say_("Not listed (a template says nothing outside its frequencies): " + refused.join("; "),
         true);
    return false;
  }
  listed_ = std::move(listed);
  QString text = QString("%1 amplitudes listed with a margin of %2 %.")
                     .arg(listed_.size())
                     .arg(margin_->value());
  if (beyond > 0)
    text += QString(
                " %1 lie beyond the reach at the panel's setting (marked); run them with "
                "\"Clip to reach\" to apply the nearest end.")
                .arg(beyond);
  say_(text, false);
  return true;
}

bool TemplatePart::useTemplatePoints() {
  if (listed_.empty()) {
    say_("List the amplitudes first.", true);
    return false;
  }
  SeqTable t;
  t.unit = SEQ_UI;
  for (const auto& [hz, ui] : listed_) {
    SeqRow row;
    // Ten significant digits keep the values as computed when the Points table reads them back.
    row[SEQ_JITTER_HZ] = QString::number(hz, 'g', 10).toStdString();
    row[SEQ_AMPLITUDE] = QString::number(ui, 'g', 10).toStdString();
    t.rows.push_back(row);
  }
  // Only the first row gets a dwell; the other rows' dwell cells stay empty. listed_ is not empty
  // here, so row 0 exists.
  t.rows[0][SEQ_DWELL] = QString::number(templateDwell_->value(), 'g', 10).toStdString();
  use_(t);
  say_(QString("%1 points from the template; set the source and frequency columns if the "
               "panel's are not the ones to use.")
           .arg(t.rows.size()),
       false);
  return true;
}
