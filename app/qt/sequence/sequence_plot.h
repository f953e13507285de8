// The Sequence window's time plot: the amplitude a step list applied over
// the run, one step per applied point.
#pragma once

#include <QString>
#include <QWidget>

#include "app/sequence_table.h"
#include "app/step_list.h"

// The value the plot and the log show for a record, in the table's unit.
double shownAmplitude(const StepRecord& r, SeqUnit unit);
QString plotUnit(SeqUnit unit);  // "UI", "level", "ps"

class SequencePlot : public QWidget {
 public:
  explicit SequencePlot(QWidget* parent = nullptr);
  void setUnit(SeqUnit unit) { unit_ = unit; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SeqUnit unit_ = SEQ_PS;
};
