// The Sequence window's tolerance test: every setting of the test file but
// the peers (app/qt/sequence/peers_part.h): mode, the mask as points or a
// template file, margin, jitter frequencies, data rate, source, dwell, the
// search's step, factor and resolution; and where the run's log goes.
#pragma once

#include <QString>
#include <QWidget>

#include "app/tolerance_file.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class ToleranceSettings : public QWidget {
 public:
  explicit ToleranceSettings(QWidget* parent = nullptr);

  // Shows a test's settings; the template file by its name in the test.
  void show(const TolTest& test);
  // Fills the fields' settings into *test (the template file by name, not
  // read); false with *why naming the field at fault.
  bool fill(TolTest* test, QString* why) const;

  QString logFolder() const;
  void setFileName(const QString& text);  // the line naming the test's file
  QLineEdit* templateFile() const { return templateFile_; }
  QPushButton* openButton() const { return open_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* templateBrowse() const { return templateBrowse_; }
  void setIdle(bool idle);

 private:
  void showTemplateFrom();

  QLabel* file_;
  QPushButton* open_;
  QPushButton* save_;
  QComboBox* mode_;
  QComboBox* templateFrom_;
  QPlainTextEdit* templatePoints_;
  QLineEdit* templateFile_;
  QPushButton* templateBrowse_;
  QLineEdit* margin_;
  QLineEdit* jitterHz_;
  QLineEdit* dataRate_;
  QComboBox* source_;
  QLineEdit* dwell_;
  QComboBox* step_;
  QLineEdit* factor_;
  QLineEdit* resolution_;
  QLineEdit* logFolder_;
};

// Shared by the tolerance parts: a number as typed back exactly, and a
// typed number read with the field's name in the reason.
QString exactNumber(double v);
bool readNumber(const QLineEdit* field, const QString& name, double* out, QString* why);
