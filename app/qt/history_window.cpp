#include "app/qt/history_window.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/shell.h"
#include "app/status_line.h"
#include "app/temp_history.h"

namespace {

constexpr float kWarm = kWarmCelsius, kHot = kHotCelsius;  // where the panel's colours change
constexpr int kRepaintMs = 1000;

QColor panelColour(float celsius) { return QColor::fromRgb(temperatureColour(celsius)); }

struct TimeUnit {
  double seconds;
  const char* name;
};

// The unit that shows the run's span in readable numbers.
TimeUnit unitFor(double span) {
  if (span < 180) return {1, "s"};
  if (span < 3 * 3600) return {60, "min"};
  if (span < 3 * 86400) return {3600, "h"};
  return {86400, "d"};
}

// A tick step of 1, 2 or 5 times a power of ten that gives about `wanted` ticks.
double niceStep(double range, int wanted) {
  const double raw = range / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

}  // namespace

HistoryPlot::HistoryPlot(QWidget* parent) : QWidget(parent) {
  setObjectName("plot");
  setMinimumSize(560, 300);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
}

void HistoryPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area(52, 12, width() - 52 - 16, height() - 12 - 36);
  const int n = tempHistorySize();
  TempPoint latest{};
  const bool any = tempHistoryLatest(&latest);

  float lo = 0, hi = 0;
  tempHistoryAxis(&lo, &hi);
  const double start = n ? tempHistoryAt(0).seconds : 0;
  const double span = std::max(60.0, any ? latest.seconds - start : 0);
  const TimeUnit unit = unitFor(span);

  auto xOf = [&](double s) { return area.left() + (s - start) / span * area.width(); };
  auto yOf = [&](double c) { return area.bottom() - (c - lo) / (hi - lo) * area.height(); };

  // The bands, in the colours of the main panel's temperature caption.
  struct Band {
    float from, to;
  };
  for (Band b : {Band{lo, kWarm}, Band{kWarm, kHot}, Band{kHot, hi}}) {
    const float from = std::max(b.from, lo), to = std::min(b.to, hi);
    if (to <= from) continue;
    QColor c = panelColour((from + to) / 2);
    c.setAlpha(40);
    painter.fillRect(QRectF(area.left(), yOf(to), area.width(), yOf(from) - yOf(to)), c);
  }

  // Axes, grid and labels.
  painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
  const QFontMetrics fm(font());
  for (double c = lo; c <= hi + 1e-6; c += 10) {
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
    painter.drawLine(QPointF(area.left(), yOf(c)), QPointF(area.right(), yOf(c)));
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, yOf(c) - 8, area.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(c, 'f', 0));
  }
  for (float t : {kWarm, kHot}) {
    painter.setPen(QPen(panelColour(t + 0.5f), 1, Qt::DashLine));
    painter.drawLine(QPointF(area.left(), yOf(t)), QPointF(area.right(), yOf(t)));
  }
  const double step = niceStep(span / unit.seconds, 6);
  for (double u = 0; u <= span / unit.seconds + 1e-9; u += step) {
    const double x = xOf(start + u * unit.seconds);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    painter.setPen(Qt::black);
    painter.drawText(QRectF(x - 30, area.bottom() + 2, 60, 16), Qt::AlignHCenter | Qt::AlignTop,
                     QString::number(u, 'g', 4));
  }
  painter.setPen(Qt::black);
  painter.drawRect(area);
  painter.drawText(QRectF(area.left(), area.bottom() + 18, area.width(), 16), Qt::AlignHCenter,
                   QString("Time since start (%1)").arg(unit.name));
  painter.save();
  painter.translate(12, area.center().y());
  painter.rotate(-90);
  painter.drawText(QRectF(-60, -10, 120, 20), Qt::AlignCenter, QString::fromUtf8("\u00B0C"));
  painter.restore();

  if (!any) {
    painter.drawText(area, Qt::AlignCenter, "No temperature reading yet");
    return;
  }
  // The series, then the latest reading marked in its panel colour.
  QPainterPath path;
  path.moveTo(xOf(tempHistoryAt(0).seconds), yOf(tempHistoryAt(0).celsius));
  for (int i = 1; i < n; ++i)
    path.lineTo(xOf(tempHistoryAt(i).seconds), yOf(tempHistoryAt(i).celsius));
  path.lineTo(xOf(latest.seconds), yOf(latest.celsius));
  painter.setPen(QPen(QColor(0x20, 0x40, 0xA0), 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  const QPointF mark(xOf(latest.seconds), yOf(latest.celsius));
  const QColor colour = panelColour(latest.celsius);
  painter.setPen(QPen(colour, 2));
  painter.setBrush(colour);
  painter.drawEllipse(mark, 4, 4);
  const QString text = QString::number(latest.celsius, 'f', 2) + QString::fromUtf8(" \u00B0C");
  const double textWidth = fm.horizontalAdvance(text) + 8;
  const double tx =
      mark.x() + 8 + textWidth > area.right() ? mark.x() - 8 - textWidth : mark.x() + 8;
  const double ty = std::clamp(mark.y() - 20, area.top(), area.bottom() - 16);
  painter.setPen(colour);
  painter.drawText(QRectF(tx, ty, textWidth, 16), Qt::AlignCenter, text);
}

HistoryWindow::HistoryWindow() : QWidget(nullptr, Qt::Window) {
  setObjectName("TemperatureHistory");
  setWindowTitle("Temperature History");
  auto* plot = new HistoryPlot(this);
  auto* summary = new QLabel(this);
  summary->setObjectName("summary");
  auto* save = new QPushButton("Save CSV", this);
  save->setObjectName("saveCsv");
  auto* row = new QHBoxLayout;
  row->addWidget(summary, 1);
  row->addWidget(save);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(plot, 1);
  layout->addLayout(row);
  QObject::connect(save, &QPushButton::clicked, this, [this] { askAndSave(); });

  auto refresh = [plot, summary] {
    TempPoint latest{};
    if (tempHistoryLatest(&latest)) {
      summary->setText(QString("Now %1 \u00B0C   %2 points, %3 tick(s) each")
                           .arg(latest.celsius, 0, 'f', 2)
                           .arg(tempHistorySize())
                           .arg(tempHistoryStride()));
    } else {
      summary->setText("No temperature reading yet");
    }
    plot->update();
  };
  refresh();
  auto* timer = new QTimer(this);
  QObject::connect(timer, &QTimer::timeout, this, refresh);
  timer->start(kRepaintMs);
}

bool HistoryWindow::saveCsv(const QString& path) {
  if (tempHistoryWriteCsv(QFile::encodeName(path).constData())) return true;
  QMessageBox::warning(this, "Save CSV", QString("Cannot write %1").arg(path));
  return false;
}

void HistoryWindow::askAndSave() {
  const QString path = QFileDialog::getSaveFileName(this, "Save CSV", "temperature.csv",
                                                    "CSV files (*.csv);;All files (*)");
  if (!path.isEmpty()) saveCsv(path);
}
