// The virtual USB bus: the bridges attached to the machine. Tests, the
// program's virtual start and a window of the virtual instrument plug and
// unplug them at any time; the virtual backend lists what is on it when
// the program asks. There is one bus, as the machine has one.
#pragma once

#include <vector>

#include "sim/bridge.h"

namespace sim {

// Attaches a new bridge and returns its device id: > 0 and never given
// again in this process, so nothing that held an unplugged device can reach
// a later one. -1 when the config describes no FTDI device: a channel count
// other than 1 or 2, or a product or serial too long for the driver's list
// (with the channel letters, 63 and 15 characters).
int plug(const BridgeConfig& config);
// Detaches the device at once, whatever is open on it; 0, or -1 when no
// device has that id.
int unplug(int id);
// Empties the bus, as before anything was plugged: the reset for tests.
void unplugAll();
// The attached device, or nullptr once it is unplugged.
Bridge* bridge(int id);
// The ids of the attached devices, in the order they were plugged.
std::vector<int> devices();

}  // namespace sim
