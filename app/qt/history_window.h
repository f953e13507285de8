// The "Temperature History" window of the View menu: the board temperature
// since start (app/temp_history.h) on a plot with the main panel's 50 and
// 70 degree bands shaded and the latest reading marked, and a "Save CSV"
// button. It repaints once a second.
#pragma once

#include <QString>
#include <QWidget>

class HistoryWindow : public QWidget {
 public:
  HistoryWindow();
  // Writes the series to path; on failure says so in a box. True when written.
  bool saveCsv(const QString& path);

 private:
  void askAndSave();
};

// The plot alone, for the window and for tests that look at its picture.
class HistoryPlot : public QWidget {
 public:
  explicit HistoryPlot(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
