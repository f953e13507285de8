#include "app/qt/sequence/tolerance_plot.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <vector>

#include "app/plot_scale.h"
#include "app/tolerance_run.h"
#include "app/tolerance_series.h"

namespace {

// The report's colours.
const QColor kPass(0x2a, 0x9d, 0x3a);
const QColor kFail(0xd0, 0x30, 0x30);
const QColor kTolerance(0x1f, 0x5f, 0xbf);
const QColor kReach(0x88, 0x88, 0x88);
const QColor kGrid(0xdd, 0xdd, 0xdd);

// Room for the tick labels and axis titles left and below, the legend at the foot.
constexpr double kLeft = 58, kRight = 14, kTop = 10, kBottom = 58;

// Dotted as the report's: 2 on, 3 off.
QPen reachPen() {
  QPen pen(kReach, 1.2);
  pen.setDashPattern({2 / 1.2, 3 / 1.2});
  return pen;
}

QRectF plotArea(const QSize& size) {
  return QRectF(kLeft, kTop, size.width() - kLeft - kRight, size.height() - kTop - kBottom);
}

QPointF position(const QRectF& area, const TolSeries& s, double hz, double ui) {
  return QPointF(area.left() + logFraction(s.x, hz) * area.width(),
                 area.bottom() - logFraction(s.y, ui) * area.height());
}

QPainterPath line(const QRectF& area, const TolSeries& s, const std::vector<PlotXY>& pts) {
  QPainterPath path;
  for (size_t i = 0; i < pts.size(); ++i) {
    QPointF p = position(area, s, pts[i].hz, pts[i].ui);
    if (i == 0)
      path.moveTo(p);
    else
      path.lineTo(p);
  }
  return path;
}

void drawMark(QPainter& painter, const QPointF& at, const QColor& colour, bool square) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  if (square)
    painter.drawRect(QRectF(at.x() - 4, at.y() - 4, 8, 8));
  else
    painter.drawEllipse(at, 4, 4);
  painter.setBrush(Qt::NoBrush);
}

void drawAxes(QPainter& painter, const QRectF& area, const TolSeries& s) {
  const QFontMetricsF metrics(painter.font());
  for (const AxisTick& t : logTicks(s.x, AXIS_HZ)) {
    const double x = position(area, s, t.value, s.y.lo).x();
    painter.setPen(kGrid);
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    painter.setPen(Qt::black);
    if (!t.label.empty())
      painter.drawText(QRectF(x - 30, area.bottom() + 2, 60, metrics.height()), Qt::AlignHCenter,
                       QString::fromStdString(t.label));
  }
  for (const AxisTick& t : logTicks(s.y, AXIS_PLAIN)) {
    const double y = position(area, s, s.x.lo, t.value).y();
    painter.setPen(kGrid);
    painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    painter.setPen(Qt::black);
    if (!t.label.empty())
      painter.drawText(QRectF(0, y - 8, area.left() - 5, 16), Qt::AlignRight | Qt::AlignVCenter,
                       QString::fromStdString(t.label));
  }
  painter.setPen(QColor(0x44, 0x44, 0x44));
  painter.drawRect(area);
  painter.setPen(Qt::black);
  const double below = area.bottom() + 2 + metrics.height();
  painter.drawText(QRectF(area.left(), below, area.width(), metrics.height()), Qt::AlignHCenter,
                   "Jitter frequency (Hz)");
  painter.save();
  painter.translate(10, area.center().y());
  painter.rotate(-90);
  painter.drawText(QRectF(-area.height() / 2, -8, area.height(), 16), Qt::AlignCenter,
                   "Amplitude (UI)");
  painter.restore();
}

// One row of samples under the axis title: a line or a mark, then its name.
void drawLegend(QPainter& painter, const QRectF& area, bool search, bool operatorMarks) {
  const QFontMetricsF metrics(painter.font());
  double x = area.left(), y = area.bottom() + 4 + 2.5 * metrics.height();
  auto name = [&](const QString& text) {
    painter.setPen(Qt::black);
    painter.drawText(QPointF(x, y + metrics.ascent() / 2 - 1), text);
    x += metrics.horizontalAdvance(text) + 14;
  };
  auto sample = [&](const QPen& pen, const QString& text) {
    painter.setPen(pen);
    painter.drawLine(QPointF(x, y), QPointF(x + 22, y));
    x += 26;
    name(text);
  };
  auto mark = [&](const QColor& colour, bool square, const QString& text) {
    drawMark(painter, QPointF(x + 4, y), colour, square);
    x += 12;
    name(text);
  };
  sample(QPen(Qt::black, 2), "Mask");
  sample(QPen(Qt::black, 1, Qt::DashLine), "Mask + margin");
  sample(reachPen(), "Reach");
  if (search) sample(QPen(kTolerance, 2), "Tolerance");
  mark(kPass, false, "Pass");
  mark(kFail, false, "Fail");
  if (operatorMarks) mark(Qt::gray, true, "Operator's verdict");
}

}  // namespace

TolerancePlot::TolerancePlot(QWidget* parent) : QWidget(parent) {
  setObjectName("tolerancePlot");
  setMinimumSize(520, 260);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
}

void TolerancePlot::refresh() { update(); }

QPointF tolerancePlotPosition(const QSize& size, double hz, double ui) {
  return position(plotArea(size), tolSeries(tolTest(), tolCurve(), tolPoints()), hz, ui);
}

void TolerancePlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!tolLoaded()) {
    painter.setPen(Qt::black);
    painter.drawText(rect(), Qt::AlignCenter, "No tolerance test loaded");
    return;
  }
  const TolTest& test = tolTest();
  const std::vector<TolPointRecord>& points = tolPoints();
  const TolSeries s = tolSeries(test, tolCurve(), points);
  const QRectF area = plotArea(size());
  drawAxes(painter, area, s);

  painter.save();
  painter.setClipRect(area.adjusted(-5, -5, 5, 5));
  painter.setPen(QPen(Qt::black, 2));
  painter.drawPath(line(area, s, s.mask));
  painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
  painter.drawPath(line(area, s, s.limit));
  painter.setPen(reachPen());
  painter.drawPath(line(area, s, s.reach));
  painter.setPen(QPen(kTolerance, 2));
  for (const std::vector<PlotXY>& run : s.tolerance) painter.drawPath(line(area, s, run));
  bool operatorMarks = false;
  for (const TolPointRecord& p : points) {
    drawMark(painter, position(area, s, p.hz, p.ui), p.pass ? kPass : kFail, p.errors < 0);
    operatorMarks = operatorMarks || p.errors < 0;
  }
  painter.restore();
  drawLegend(painter, area, test.mode == TOL_SEARCH, operatorMarks);
}
