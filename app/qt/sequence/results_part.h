// The Sequence window's results, as tabs below the run control (the window
// puts its plots first): a tolerance test's applied points with their
// verdicts coloured, its tolerance per frequency and result with the
// report, the log the test writes, and the log of a step list's applied
// points (saved as CSV).
#pragma once

#include <QString>
#include <QTabWidget>

#include "app/qt/sequence/message.h"
#include "app/sequence_table.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class ResultsPart : public QTabWidget {
 public:
  ResultsPart(SayFn say, QWidget* parent = nullptr);

  // From the engines: the tolerance test's points, curve, result and log,
  // and the step list's log in the table's unit.
  void refreshTolerance();
  void refreshList(SeqUnit unit);
  bool saveLog(const QString& path);
  bool openReport();

 private:
  SayFn say_;
  QTableWidget* points_;
  QTableWidget* curve_;
  QLabel* result_;
  QPushButton* openReport_;
  QPlainTextEdit* testLog_;
  QPlainTextEdit* log_;
  int pointsShown_ = 0;
  QString testLogPath_;
  qint64 testLogSize_ = -1;
  size_t logShown_ = 0;  // entries of seqLog() in the log view
  size_t logDroppedShown_ = 0;
  unsigned logGeneration_ = 0;
};
