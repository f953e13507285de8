// The "Virtual Instrument" window of the View menu, for demonstrations and
// for learning the program without hardware. It works the virtual
// instrument from outside, as a person at the bench would: plugs and
// unplugs it, sets the board temperature, arms the driver's faults on
// demand, and shows what the chips hold (PLL registers, output frequency and
// lock; the twelve DAC outputs; the two switch bytes; the divisor), read
// through the chip models' test face and refreshed five times a second.
//
// The program never learns about it: only app/, which chose the virtual
// backend, makes it.
#pragma once

#include <QWidget>

#include "sim/bridge.h"

class QLabel;
class QPushButton;
class QSlider;

namespace sim {
class VirtualBackend;
}

class VirtualWindow : public QWidget {
 public:
  // The instrument plugged as deviceId, reached through backend's faults;
  // both outlive the window. A replug makes a new one with the same config.
  VirtualWindow(sim::VirtualBackend* backend, int deviceId);

  bool plugged() const;
  // Plugs the instrument back in, or pulls it out, as the button does.
  void togglePlug();
  // The device id of the instrument while plugged, else -1.
  int deviceId() const { return plugged() ? id_ : -1; }

 private:
  void setTemperature(int halfDegrees);
  void refresh();

  sim::VirtualBackend* backend_;
  int id_;
  sim::BridgeConfig config_;
  double celsius_ = 25;
  QPushButton* plug_ = nullptr;
  QLabel* status_ = nullptr;
  QSlider* temperature_ = nullptr;
  QLabel* temperatureText_ = nullptr;
  QLabel* armed_ = nullptr;
  QLabel* pll_ = nullptr;
  QLabel* dacs_ = nullptr;
  QLabel* switches_ = nullptr;
};
