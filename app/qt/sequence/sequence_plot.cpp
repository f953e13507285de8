/*
 * Paints the amplitude the step list applied over the time since the run began, as a step line in
 * the unit set by setUnit. Each repaint scales both axes from the whole of seqLog(), then draws
 * the grid and labels, the line, open squares for clipped points and a dot at the last point.
 * While the list runs, the last value is drawn on up to the present clock time.
 */
#include "app/qt/sequence/sequence_plot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/clock.h"

namespace {
const QColor kClippedColour(0xC0, 0x60, 0x00);
}  // namespace

// Any unit other than UI or level is shown in picoseconds: 2e-12 s reads 2.
double shownAmplitude(const StepRecord& r, SeqUnit unit) {
  switch (unit) {
    case SEQ_UI:
      return r.amplitudeUi;
    case SEQ_LEVEL:
      return r.level;
    default:
      return r.amplitudeS * 1e12;
  }
}

QString plotUnit(SeqUnit unit) {
  return unit == SEQ_UI ? "UI" : unit == SEQ_LEVEL ? "level" : "ps";
}

SequencePlot::SequencePlot(QWidget* parent) : QWidget(parent) {
  setObjectName("plot");
  setMinimumSize(520, 200);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
}

void SequencePlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Frame inside margins of 56 px on the left for value labels, 10 at the top, 14 on the right and
  // 34 below for time labels and the title.
  const QRectF area(56, 10, width() - 56 - 14, height() - 10 - 34);
  const std::deque<SeqLogEntry>& log = seqLog();
  // The axes never shrink below 10 s and 0 to 1, and they grow with 5 % and 10 % headroom: a last
  // point at 20 s and 3 UI gives a 21 s, 0 to 3.3 UI frame.
  double span = 10, lo = 0, hi = 1;
  for (const SeqLogEntry& e : log) {
    span = std::max(span, e.record.elapsed * 1.05);
    hi = std::max(hi, shownAmplitude(e.record, unit_) * 1.1);
  }
  auto xOf = [&](double s) { return area.left() + s / span * area.width(); };
  auto yOf = [&](double v) { return area.bottom() - (v - lo) / (hi - lo) * area.height(); };

  painter.setPen(Qt::black);
  painter.drawRect(area);
  for (int i = 0; i <= 4; ++i) {
    const double v = lo + (hi - lo) * i / 4, t = span * i / 4;
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
    painter.drawLine(QPointF(area.left(), yOf(v)), QPointF(area.right(), yOf(v)));
    painter.drawLine(QPointF(xOf(t), area.top()), QPointF(xOf(t), area.bottom()));
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, yOf(v) - 8, area.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(v, 'g', 3));
    painter.drawText(QRectF(xOf(t) - 30, area.bottom() + 2, 60, 16), Qt::AlignHCenter,
                     QString::number(t, 'g', 4));
  }
  painter.drawText(QRectF(area.left(), area.bottom() + 17, area.width(), 16), Qt::AlignHCenter,
                   "Time since the run began (s)");
  painter.save();
  painter.translate(12, area.center().y());
  painter.rotate(-90);
  painter.drawText(QRectF(-90, -10, 180, 20), Qt::AlignCenter,
                   unit_ == SEQ_LEVEL ? QString("Applied level")
                                      : "Applied amplitude (" + plotUnit(unit_) + ")");
  painter.restore();
  if (log.empty()) {
    painter.drawText(area, Qt::AlignCenter, "No point applied yet");
    return;
  }
  // Each point holds until the next one: a step line.
  QPainterPath path;
  // The first pass of the loop adds zero-length segments; each later point adds a horizontal run
  // at the value before it, then a vertical jump to its own value.
  double previous = shownAmplitude(log.front().record, unit_);
  path.moveTo(xOf(log.front().record.elapsed), yOf(previous));
  for (const SeqLogEntry& e : log) {
    const double v = shownAmplitude(e.record, unit_);
    path.lineTo(xOf(e.record.elapsed), yOf(previous));
    path.lineTo(xOf(e.record.elapsed), yOf(v));
    previous = v;
  }
  // While the run goes on, the last point holds until now.
  const StepRecord& latest = log.back().record;
  double now = latest.elapsed;
  // latest.time minus latest.elapsed is the clock time at which the run began, so this difference
  // is the time since then; span caps it so the line stays in the frame.
  if (stepListState() == STEP_RUNNING)
    now = std::max(now, ui::clockSeconds() - (latest.time - latest.elapsed));
  path.lineTo(xOf(std::min(now, span)), yOf(previous));
  painter.setPen(QPen(QColor(0x20, 0x40, 0xA0), 1.5));
  painter.drawPath(path);
  // Points clipped to the reach: an open square at the value applied.
  painter.setPen(QPen(kClippedColour, 1.5));
  // No brush is set yet, so these squares are drawn unfilled.
  for (const SeqLogEntry& e : log)
    if (e.record.clipped)
      painter.drawRect(
          QRectF(xOf(e.record.elapsed) - 3.5, yOf(shownAmplitude(e.record, unit_)) - 3.5, 7, 7));
  const QPointF last(xOf(log.back().record.elapsed), yOf(previous));
  painter.setBrush(QColor(0xC0, 0x60, 0x00));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(last, 4, 4);
}
