// The tolerance test's plot: amplitude (UI) over jitter frequency (Hz),
// log-log, from the engine (app/tolerance_run.h) and with the report's
// lines, axes and colours (app/tolerance_series.h): the mask, the mask +
// margin (dashed), the unit's reach (dotted), a search's tolerance curve
// (broken where the instrument left) and every applied point, green where it
// passed and red where it failed; the operator's verdicts are squares.
#pragma once

#include <QPointF>
#include <QSize>
#include <QWidget>

class TolerancePlot : public QWidget {
 public:
  explicit TolerancePlot(QWidget* parent = nullptr);
  void refresh();  // re-reads the engine and repaints

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Where the plot of that size draws (hz, ui) for the test and run the engine
// holds now.
QPointF tolerancePlotPosition(const QSize& size, double hz, double ui);
