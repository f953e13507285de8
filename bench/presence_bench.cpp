// What the presence test (usb_aliveQ, every timer tick) costs on the real USB
// path while the instrument is connected and open: the libftdi1 backend and
// libftdi1 over the libusb test double, which counts the USB work. The
// virtual backend's time per call is printed beside it for scale.
//   presence_bench [calls]   (default 20000)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "link/ftdi_backend.h"
#include "link/usb.h"
#include "sim/instrument.h"
#include "sim/virtual_backend.h"
#include "tests/usbdouble/usb_double.h"
#include "ui/clock.h"

namespace {

// Mean seconds per presence test over `calls` of them; -1 when one of them
// did not see the instrument.
double timePresence(int calls) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    if (usb_aliveQ() != 1) return -1;
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 20000;
  if (argc > 1) {
    char* end = nullptr;
    long n = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || n < 1 || n > 100000000) {
      std::fprintf(stderr, "usage: presence_bench [calls 1..100000000]\n");
      return 2;
    }
    calls = int(n);
  }
  ui::clockUseVirtual(true);
  sim::plugInstrument();

  double virtualSeconds;
  {
    sim::VirtualBackend virtualInstrument;
    d2xxSetBackend(&virtualInstrument);
    virtualSeconds = init_usb() == 1 ? timePresence(calls) : -1;
    closeUsb();
    d2xxSetBackend(nullptr);
    usbReset();
  }

  FtdiBackend usb;
  d2xxSetBackend(&usb);
  usbdouble::resetCounters();
  if (usb_aliveQ() != 1) {
    std::fprintf(stderr, "presence_bench: the instrument is not listed over USB\n");
    return 1;
  }
  usbdouble::Counters first = usbdouble::counters();
  if (init_usb() != 1) {
    std::fprintf(stderr, "presence_bench: the instrument did not open over USB\n");
    return 1;
  }
  usbdouble::resetCounters();
  double usbSeconds = timePresence(calls);
  usbdouble::Counters c = usbdouble::counters();
  closeUsb();
  d2xxSetBackend(nullptr);
  if (usbSeconds < 0 || virtualSeconds < 0) {
    std::fprintf(stderr, "presence_bench: a presence test missed the instrument\n");
    return 1;
  }

  std::printf("presence test (usb_aliveQ), instrument connected and open, %d calls\n", calls);
  std::printf("  first listing after plug-in: %llu USB opens, %llu control transfers\n",
              static_cast<unsigned long long>(first.opens),
              static_cast<unsigned long long>(first.controlTransfers));
  std::printf(
      "  per call while open: %.3f USB opens, %.3f control transfers, %.3f bulk transfers\n",
      double(c.opens) / calls, double(c.controlTransfers) / calls, double(c.bulkTransfers) / calls);
  std::printf(
      "  time per call: %.2f us over libftdi1 and the USB double, %.2f us on the virtual "
      "backend (x%.1f)\n",
      usbSeconds * 1e6, virtualSeconds * 1e6, usbSeconds / virtualSeconds);
  return 0;
}
