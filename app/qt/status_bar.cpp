#include "app/qt/status_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "app/remote_view.h"
#include "app/shell.h"
#include "app/status_line.h"

namespace {

constexpr int kRefreshMs = 500;
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kRed(0x80, 0x00, 0x00);
const QColor kGreen(0x00, 0x80, 0x00);

void paint(QLabel* label, const QString& text, const QColor& colour) {
  label->setText(text);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

QLabel* field(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  return label;
}

}  // namespace

MainStatusLine::MainStatusLine(QWidget* parent) : QWidget(parent) {
  setObjectName("statusLine");
  pll_ = field(this, "pllStatus");
  temperature_ = field(this, "temperatureStatus");
  remote_ = field(this, "remoteSign");
  clients_ = field(this, "remoteClients");
  unsecure_ = field(this, "unsecureMode");
  unsecure_->setText("Unsecure mode: no authentication");
  // The meaning, with a capital, for the tool-tip.
  QString meaning = QString::fromUtf8(kUnsecureMeaning);
  meaning[0] = meaning[0].toUpper();
  unsecure_->setToolTip(meaning + ".");
  unsecure_->setStyleSheet("QLabel { color: white; background: #A03020; padding: 0 6px; }");
  remote_->setText("Remote");
  // A sign that stands out, as on an instrument's front panel.
  remote_->setStyleSheet("QLabel { color: white; background: #2050A0; padding: 0 6px; }");
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(6, 2, 6, 3);
  row->addWidget(pll_);
  row->addSpacing(16);
  row->addWidget(temperature_);
  row->addStretch(1);
  row->addWidget(unsecure_);
  row->addSpacing(8);
  row->addWidget(clients_);
  row->addSpacing(8);
  row->addWidget(remote_);
  run_ = field(this, "runStatus");
  refused_ = field(this, "runRefused");
  refused_->setStyleSheet("QLabel { color: #800000; }");
  auto* runRows = new QVBoxLayout;
  runRows->setContentsMargins(6, 0, 6, 3);
  runRows->setSpacing(2);
  runRows->addWidget(run_);
  runRows->addWidget(refused_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(line);
  layout->addLayout(row);
  layout->addLayout(runRows);
  refresh();
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &MainStatusLine::refresh);
  timer->start(kRefreshMs);
}

void MainStatusLine::refresh() {
  const StatusView v = statusView();
  if (v.pllLock == 1)
    paint(pll_, "PLL locked", kGreen);
  else if (v.pllLock == 0)
    paint(pll_, "PLL UNLOCKED", kRed);
  else
    paint(pll_, "PLL lock unknown", kGrey);

  QString text = "Board ";
  if (v.band == TempBand::None) {
    paint(temperature_, text + "temperature: no reading", kGrey);
  } else {
    text += QString::number(v.celsius, 'f', 2) + QString::fromUtf8(" \u00B0C ");
    const char* band = v.band == TempBand::Hot    ? "hot"
                       : v.band == TempBand::Warm ? "warm"
                                                  : "normal";
    if (v.stale)
      paint(temperature_, text + "(stale)", kGrey);
    else
      paint(temperature_, text + band, QColor::fromRgb(temperatureColour(v.celsius)));
  }

  clients_->setText(v.clients == 1 ? "1 remote client"
                                   : QString("%1 remote clients").arg(v.clients));
  remote_->setVisible(v.clients > 0);
  unsecure_->setVisible(v.unsecure);

  run_->setText(QString::fromStdString(runText(v.run)));
  run_->setVisible(v.run.kind != RunKind::None);
  QString refused = QString::fromStdString(v.refused);
  if (!refused.isEmpty()) refused[0] = refused[0].toUpper();
  refused_->setText(refused);
  refused_->setToolTip(refused);
  refused_->setVisible(!refused.isEmpty());
}
