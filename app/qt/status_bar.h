// The main window's status line, under the panel: the PLL lock, the board
// temperature in the panel's colours (grey while stale), and the remote
// clients with a "Remote" sign while one is connected, and "Unsecure mode"
// while remote control is open beyond this PC. While a step list or
// tolerance test runs, a line under it says where the run is, and one more
// why a change of the panel was refused. It shows statusView() and
// refreshes twice a second, as the tick runs.
#pragma once

#include <QWidget>

class QLabel;

class MainStatusLine : public QWidget {
 public:
  explicit MainStatusLine(QWidget* parent = nullptr);
  void refresh();

 private:
  QLabel* pll_;
  QLabel* temperature_;
  QLabel* remote_;
  QLabel* clients_;
  QLabel* unsecure_;
  QLabel* run_;
  QLabel* refused_;
};
