// The Sequence window's template mode: the amplitudes a tolerance template
// gives, with a margin, at the modulation frequencies the user enters,
// marked where the level does not reach them, and put into the step list's
// table as points (amplitude in UI).
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "app/qt/sequence/message.h"
#include "app/sequence_table.h"
#include "app/tolerance_template.h"

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QTableWidget;

class TemplatePart : public QWidget {
 public:
  // use gets the listed points as a table for the step list.
  TemplatePart(SayFn say, std::function<void(const SeqTable&)> use, QWidget* parent = nullptr);

  bool loadTemplate(const QString& path);
  // Lists the template's amplitudes at the frequencies in the field; true
  // when every one was in the template.
  bool computeTemplate();
  bool useTemplatePoints();
  void setIdle(bool idle);

 private:
  SayFn say_;
  std::function<void(const SeqTable&)> use_;
  QLabel* templateFile_;
  QDoubleSpinBox* margin_;
  QLineEdit* frequencies_;
  QDoubleSpinBox* templateDwell_;
  QTableWidget* templateTable_;
  std::vector<TemplatePoint> template_;
  std::vector<std::pair<double, double>> listed_;  // modulation Hz, UI to apply
};
