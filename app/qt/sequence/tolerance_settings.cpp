#include "app/qt/sequence/tolerance_settings.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cmath>

QString exactNumber(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

bool readNumber(const QLineEdit* field, const QString& name, double* out, QString* why) {
  bool ok = false;
  const double v = field->text().trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v)) {
    *why = QString("%1: \"%2\" is not a number").arg(name, field->text());
    return false;
  }
  *out = v;
  return true;
}

namespace {

QLineEdit* field(const char* name, QWidget* parent, const char* placeholder = "") {
  auto* f = new QLineEdit(parent);
  f->setObjectName(name);
  f->setPlaceholderText(placeholder);
  return f;
}

QComboBox* choice(const char* name, const QStringList& items, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems(items);
  return c;
}

// A label whose key (Alt and its underlined letter) moves to field, for a
// row whose field is a row of widgets.
QLabel* buddied(const char* text, QWidget* field) {
  auto* label = new QLabel(text, field->parentWidget());
  label->setBuddy(field);
  return label;
}

}  // namespace

ToleranceSettings::ToleranceSettings(QWidget* parent) : QWidget(parent) {
  file_ = new QLabel("A new test (not saved)", this);
  file_->setObjectName("testFile");
  open_ = new QPushButton("Open... (Ctrl+O)", this);
  open_->setObjectName("openTest");
  open_->setShortcut(QKeySequence("Ctrl+O"));
  save_ = new QPushButton("Save... (Ctrl+S)", this);
  save_->setObjectName("saveTest");
  save_->setShortcut(QKeySequence("Ctrl+S"));
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(file_, 1);
  fileRow->addWidget(open_);
  fileRow->addWidget(save_);

  mode_ = choice(
      "tolMode",
      {"Mask: each frequency at mask + margin", "Search: the largest amplitude that passes"}, this);
  templateFrom_ = choice("tolTemplateFrom", {"Points below", "A template file"}, this);
  templatePoints_ = new QPlainTextEdit(this);
  templatePoints_->setObjectName("tolTemplatePoints");
  templatePoints_->setPlaceholderText(
      "one point a line: jitter Hz, amplitude UI\n1e5, 5\n1e7, 0.1");
  templatePoints_->setTabChangesFocus(true);  // Tab leaves the field
  templatePoints_->setMaximumHeight(80);
  templateFile_ =
      field("tolTemplateFile", this, "a \"Hz, UI\" file, relative to the test's folder");
  templateBrowse_ = new QPushButton("Browse...", this);
  templateBrowse_->setObjectName("tolTemplateBrowse");
  auto* templateFileRow = new QHBoxLayout;
  templateFileRow->addWidget(templateFile_, 1);
  templateFileRow->addWidget(templateBrowse_);
  margin_ = field("tolMargin", this, "0");
  jitterHz_ = field("tolJitterHz", this, "e.g. 1e5, 3e5, 1e6, 3e6, 1e7");
  dataRate_ = field("tolDataRate", this, "e.g. 25.78125e9");
  QStringList sources;
  for (int s = 0; s < 5; ++s) sources << tolSourceName(s);
  source_ = choice("tolSource", sources, this);
  dwell_ = field("tolDwell", this, "e.g. 0.01");
  step_ = choice("tolStep", {"bisect", "factor"}, this);
  factor_ = field("tolFactor", this, "2");
  resolution_ = field("tolResolution", this, "1");
  logFolder_ = field("tolLogFolder", this, "the test file's folder");
  auto* logBrowse = new QPushButton("Browse...", this);
  logBrowse->setObjectName("tolLogBrowse");
  auto* logRow = new QHBoxLayout;
  logRow->addWidget(logFolder_, 1);
  logRow->addWidget(logBrowse);

  auto* form = new QFormLayout;
  form->addRow("&Mode", mode_);
  form->addRow("Template &from", templateFrom_);
  form->addRow("Template &points", templatePoints_);
  form->addRow(buddied("Template f&ile", templateFile_), templateFileRow);
  form->addRow("Mar&gin (%)", margin_);
  form->addRow("&Jitter frequencies (Hz)", jitterHz_);
  form->addRow("&Data rate (bit/s)", dataRate_);
  form->addRow("&Source", source_);
  form->addRow("D&well per point (s)", dwell_);
  form->addRow("Search s&tep", step_);
  form->addRow("Search fa&ctor", factor_);
  form->addRow("Bisect &resolution (%)", resolution_);
  form->addRow(buddied("&Log folder", logFolder_), logRow);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fileRow);
  layout->addLayout(form);

  connect(templateFrom_, &QComboBox::currentIndexChanged, this, [this] { showTemplateFrom(); });
  connect(logBrowse, &QPushButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(this, "Log folder", logFolder_->text());
    if (!dir.isEmpty()) logFolder_->setText(dir);
  });
  show(TolTest());
}

void ToleranceSettings::showTemplateFrom() {
  const bool fromFile = templateFrom_->currentIndex() == 1;
  templatePoints_->setEnabled(!fromFile);
  templateFile_->setEnabled(fromFile);
  templateBrowse_->setEnabled(fromFile);
}

void ToleranceSettings::show(const TolTest& t) {
  mode_->setCurrentIndex(t.mode == TOL_MASK ? 0 : 1);
  templateFrom_->setCurrentIndex(t.templateName.empty() ? 0 : 1);
  templateFile_->setText(QString::fromStdString(t.templateName));
  QString points;
  if (t.templateName.empty())
    for (const TemplatePoint& p : t.mask)
      points += exactNumber(p.hz) + ", " + exactNumber(p.ui) + "\n";
  templatePoints_->setPlainText(points);
  margin_->setText(exactNumber(t.marginPercent));
  QStringList hz;
  for (double f : t.jitterHz) hz << exactNumber(f);
  jitterHz_->setText(hz.join(", "));
  dataRate_->setText(t.dataRateBps > 0 ? exactNumber(t.dataRateBps) : QString());
  source_->setCurrentIndex(t.source);
  dwell_->setText(t.dwellS > 0 ? exactNumber(t.dwellS) : QString());
  step_->setCurrentIndex(t.step == TOL_STEP_BISECT ? 0 : 1);
  factor_->setText(exactNumber(t.factor));
  resolution_->setText(exactNumber(t.resolutionPercent));
  showTemplateFrom();
}

bool ToleranceSettings::fill(TolTest* t, QString* why) const {
  t->mode = mode_->currentIndex() == 0 ? TOL_MASK : TOL_SEARCH;
  t->mask.clear();
  t->templateName.clear();
  if (templateFrom_->currentIndex() == 1) {
    t->templateName = templateFile_->text().trimmed().toStdString();
    if (t->templateName.empty()) return *why = "Template file: name a file", false;
  } else {
    std::string err;
    if (parseTemplate(templatePoints_->toPlainText().toStdString(), &t->mask, &err) != 0)
      return *why = "Template points: " + QString::fromStdString(err), false;
  }
  if (margin_->text().trimmed().isEmpty())
    t->marginPercent = 0;
  else if (!readNumber(margin_, "Margin", &t->marginPercent, why))
    return false;
  static const QRegularExpression separators("[,;\\s]+");
  t->jitterHz.clear();
  for (const QString& text : jitterHz_->text().split(separators, Qt::SkipEmptyParts)) {
    bool ok = false;
    const double hz = text.toDouble(&ok);
    if (!ok) return *why = "Jitter frequencies: \"" + text + "\" is not a number", false;
    t->jitterHz.push_back(hz);
  }
  if (!readNumber(dataRate_, "Data rate", &t->dataRateBps, why) ||
      !readNumber(dwell_, "Dwell", &t->dwellS, why) ||
      !readNumber(factor_, "Search factor", &t->factor, why) ||
      !readNumber(resolution_, "Bisect resolution", &t->resolutionPercent, why))
    return false;
  t->source = source_->currentIndex();
  t->step = step_->currentIndex() == 0 ? TOL_STEP_BISECT : TOL_STEP_FACTOR;
  return true;
}

QString ToleranceSettings::logFolder() const { return logFolder_->text().trimmed(); }
void ToleranceSettings::setFileName(const QString& text) { file_->setText(text); }

void ToleranceSettings::setIdle(bool idle) {
  open_->setEnabled(idle);
  for (QWidget* w : findChildren<QWidget*>())
    if (w != file_ && w != save_ && w != open_ && !qobject_cast<QLabel*>(w)) w->setEnabled(idle);
  if (idle) showTemplateFrom();
}
