#include "sim/bus.h"

#include <algorithm>
#include <memory>

namespace sim {

namespace {

// The driver's list fields hold 16 and 64 characters with the terminator.
constexpr size_t kSerialField = 16, kDescriptionField = 64;

struct Attached {
  int id;
  std::unique_ptr<Bridge> bridge;
};

std::vector<Attached> attached;  // in plug order
int lastId = 0;

}  // namespace

int plug(const BridgeConfig& config) {
  if (config.channels != 1 && config.channels != 2) return -1;
  // A dual bridge lists each interface with " A" / " B" after the product
  // and "A" / "B" after the serial.
  size_t productExtra = config.channels == 2 ? 2 : 0;
  size_t serialExtra = config.channels == 2 ? 1 : 0;
  if (config.product.size() + productExtra >= kDescriptionField ||
      config.serial.size() + serialExtra >= kSerialField)
    return -1;
  attached.push_back({++lastId, std::make_unique<Bridge>(config)});
  return lastId;
}

int unplug(int id) {
  auto it = std::find_if(attached.begin(), attached.end(),
                         [id](const Attached& a) { return a.id == id; });
  if (it == attached.end()) return -1;
  attached.erase(it);
  return 0;
}

void unplugAll() { attached.clear(); }

Bridge* bridge(int id) {
  for (const Attached& a : attached)
    if (a.id == id) return a.bridge.get();
  return nullptr;
}

std::vector<int> devices() {
  std::vector<int> ids;
  for (const Attached& a : attached) ids.push_back(a.id);
  return ids;
}

}  // namespace sim
