// The Sequence window's step list: the table of points for the step-list
// engine (app/step_list.h) with its amplitude unit, insert, delete, CSV
// load and save, the number of passes, what steps it (the dwell timer or the
// Step button), and "Clip to reach". The point running is marked, and the
// amplitudes beyond the unit's reach are marked when a run is refused or
// clipped.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/qt/sequence/message.h"
#include "app/sequence_table.h"
#include "app/step_list.h"

class QCheckBox;
class QComboBox;
class QSpinBox;
class QTableWidget;

class PointsPart : public QWidget {
 public:
  PointsPart(SayFn say, std::function<void(SeqUnit)> unitChanged, QWidget* parent = nullptr);

  SeqTable table() const;
  void setTable(const SeqTable& table);
  bool loadPoints(const QString& path);
  bool savePoints(const QString& path);
  // Starts the table's list (resumes it when paused) through the run-time's
  // one-callback rule; true when it runs, else the reason said.
  bool run();

  int count() const;
  StepTrigger trigger() const;
  bool clip() const;
  SeqUnit unit() const;
  QTableWidget* grid() const { return points_; }

  // Editing is refused while a list runs.
  void setIdle(bool idle);
  void markPoint(int point);  // -1: none
  // Marks the amplitude cells of points beyond their reach (red), or
  // clipped to it (orange), with the reach in the table's unit as tool-tip.
  void markReach(const std::vector<StepReach>& beyond, bool clip, SeqUnit unit);

 private:
  void setTitles();
  void insertRow();
  void deleteRows();

  SayFn say_;
  std::function<void(SeqUnit)> unitChanged_;
  QTableWidget* points_;
  QComboBox* unit_;
  QSpinBox* count_;
  QComboBox* trigger_;
  QCheckBox* clip_;  // amplitudes beyond the reach run at its nearest end
  int marked_ = -1;
};
