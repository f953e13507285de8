// The Sequence window's peers of a tolerance test: the modulation generator
// (address, command templates with {hz} and {vpp}, time-out), the
// sensitivity file that turns an amplitude into its voltage, and the error
// counter (address, reset, query, the most errors that pass, time-out);
// with each peer's *IDN? answer once the run has connected it.
#pragma once

#include <QString>
#include <QWidget>

#include "app/tolerance_file.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class PeersPart : public QWidget {
 public:
  explicit PeersPart(QWidget* parent = nullptr);

  void show(const TolTest& test);
  // The peers and the sensitivity's name into *test; false with *why.
  bool fill(TolTest* test, QString* why) const;
  void showIdn(const QString& generator, const QString& counter);

  QLineEdit* sensitivity() const { return sensitivity_; }
  QPushButton* sensitivityBrowse() const { return sensitivityBrowse_; }
  void setIdle(bool idle);

 private:
  QGroupBox* generator_;
  QLineEdit* genAddress_;
  QLineEdit* genFrequency_;
  QLineEdit* genAmplitude_;
  QLineEdit* genOn_;
  QLineEdit* genOff_;
  QLineEdit* genTimeout_;
  QLabel* genIdn_;
  QLineEdit* sensitivity_;
  QPushButton* sensitivityBrowse_;
  QGroupBox* counter_;
  QLineEdit* cntAddress_;
  QLineEdit* cntReset_;
  QLineEdit* cntQuery_;
  QLineEdit* cntPassMax_;
  QLineEdit* cntTimeout_;
  QLabel* cntIdn_;
};
