#include "app/qt/sequence/peers_part.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/qt/sequence/tolerance_settings.h"

namespace {

QLineEdit* field(const char* name, QWidget* parent, const char* placeholder) {
  auto* f = new QLineEdit(parent);
  f->setObjectName(name);
  f->setPlaceholderText(placeholder);
  return f;
}

QLabel* idnLabel(const char* name, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

std::string text(const QLineEdit* f) { return f->text().trimmed().toStdString(); }

}  // namespace

PeersPart::PeersPart(QWidget* parent) : QWidget(parent) {
  generator_ = new QGroupBox("Modulation &generator", this);
  generator_->setObjectName("generator");
  generator_->setCheckable(true);
  genAddress_ = field("genAddress", generator_, "TCPIP::host::port::SOCKET");
  genFrequency_ = field("genFrequency", generator_, "FREQ {hz}");
  genAmplitude_ = field("genAmplitude", generator_, "VOLT {vpp} (with a sensitivity)");
  genOn_ = field("genOn", generator_, "OUTP ON");
  genOff_ = field("genOff", generator_, "OUTP OFF");
  genTimeout_ = field("genTimeout", generator_, "2");
  genIdn_ = idnLabel("genIdn", generator_);
  auto* g = new QFormLayout(generator_);
  g->addRow("Address", genAddress_);
  g->addRow("Frequency", genFrequency_);
  g->addRow("Amplitude", genAmplitude_);
  g->addRow("Output on", genOn_);
  g->addRow("Output off", genOff_);
  g->addRow("Time-out (s)", genTimeout_);
  g->addRow("*IDN?", genIdn_);

  sensitivity_ = field("sensitivity", this, "none: the amplitude is the internal level");
  sensitivityBrowse_ = new QPushButton("Browse...", this);
  sensitivityBrowse_->setObjectName("sensitivityBrowse");
  auto* sensitivityRow = new QHBoxLayout;
  sensitivityRow->addWidget(new QLabel("Generator sensitivity file", this));
  sensitivityRow->addWidget(sensitivity_, 1);
  sensitivityRow->addWidget(sensitivityBrowse_);

  counter_ = new QGroupBox("Error &counter (none: Pass and Fail give the verdicts)", this);
  counter_->setObjectName("counter");
  counter_->setCheckable(true);
  cntAddress_ = field("cntAddress", counter_, "TCPIP::host::port::SOCKET");
  cntReset_ = field("cntReset", counter_, "SENS:ERR:RES");
  cntQuery_ = field("cntQuery", counter_, "SENS:ERR:COUN?");
  cntPassMax_ = field("cntPassMax", counter_, "0");
  cntTimeout_ = field("cntTimeout", counter_, "2");
  cntIdn_ = idnLabel("cntIdn", counter_);
  auto* c = new QFormLayout(counter_);
  c->addRow("Address", cntAddress_);
  c->addRow("Reset", cntReset_);
  c->addRow("Query", cntQuery_);
  c->addRow("Most errors that pass", cntPassMax_);
  c->addRow("Time-out (s)", cntTimeout_);
  c->addRow("*IDN?", cntIdn_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(generator_);
  layout->addLayout(sensitivityRow);
  layout->addWidget(counter_);
  layout->addStretch(1);
  show(TolTest());
}

void PeersPart::show(const TolTest& t) {
  const TolGenerator& g = t.generator;
  generator_->setChecked(g.present);
  genAddress_->setText(QString::fromStdString(g.address));
  genFrequency_->setText(QString::fromStdString(g.present ? g.frequency : "FREQ {hz}"));
  genAmplitude_->setText(QString::fromStdString(g.amplitude));
  genOn_->setText(QString::fromStdString(g.outputOn));
  genOff_->setText(QString::fromStdString(g.outputOff));
  genTimeout_->setText(exactNumber(g.timeoutS));
  sensitivity_->setText(QString::fromStdString(t.sensitivityName));
  const TolCounter& c = t.counter;
  counter_->setChecked(c.present);
  cntAddress_->setText(QString::fromStdString(c.address));
  cntReset_->setText(QString::fromStdString(c.present ? c.reset : "SENS:ERR:RES"));
  cntQuery_->setText(QString::fromStdString(c.present ? c.query : "SENS:ERR:COUN?"));
  cntPassMax_->setText(QString::number(c.passMax));
  cntTimeout_->setText(exactNumber(c.timeoutS));
  showIdn("", "");
}

bool PeersPart::fill(TolTest* t, QString* why) const {
  TolGenerator& g = t->generator;
  g = TolGenerator();
  if (generator_->isChecked()) {
    g.present = true;
    g.address = text(genAddress_);
    g.frequency = text(genFrequency_);
    g.amplitude = text(genAmplitude_);
    g.outputOn = text(genOn_);
    g.outputOff = text(genOff_);
    if (!readNumber(genTimeout_, "Generator time-out", &g.timeoutS, why)) return false;
  }
  t->sensitivityName = text(sensitivity_);
  TolCounter& c = t->counter;
  c = TolCounter();
  if (counter_->isChecked()) {
    c.present = true;
    c.address = text(cntAddress_);
    c.reset = text(cntReset_);
    c.query = text(cntQuery_);
    bool ok = false;
    c.passMax = cntPassMax_->text().trimmed().toLongLong(&ok);
    if (!ok || c.passMax < 0)
      return *why = "Most errors that pass: a whole number, 0 or more", false;
    if (!readNumber(cntTimeout_, "Counter time-out", &c.timeoutS, why)) return false;
  }
  return true;
}

void PeersPart::showIdn(const QString& generator, const QString& counter) {
  genIdn_->setText(generator.isEmpty() ? "(asked when a run connects)" : generator);
  cntIdn_->setText(counter.isEmpty() ? "(asked when a run connects)" : counter);
}

void PeersPart::setIdle(bool idle) {
  generator_->setEnabled(idle);
  counter_->setEnabled(idle);
  sensitivity_->setEnabled(idle);
  sensitivityBrowse_->setEnabled(idle);
}
