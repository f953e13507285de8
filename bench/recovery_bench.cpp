// What one transient link fault costs: a frequency change and a jitter-source
// change over SCPI, each with one fault of each kind (a failed call, a short
// read, stray bytes, an unplug) at each of its driver calls in turn, on the
// virtual instrument and the virtual clock. For each operation and kind it
// prints the fault-free time, the longest block of the event loop and the
// most a fault added to it; the goal is at most 0.5 s added, or else an
// error in the queue that tells the client why (a read that runs short waits
// out the driver's 3 s read time-out, which the set-up fixes). Steps whose
// chips ended off the fault-free twin's without a report are counted too
// (bench/oracle.h). Nothing is asserted; the figures are printed.
//   recovery_bench
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/oracle.h"

namespace {

constexpr double kGoalSeconds = 0.5;

struct Operation {
  const char* what;
  std::vector<std::string> messages;  // taken in turn, so each case changes something
};

struct Figures {
  int cases = 0, over = 0, overUntold = 0, silent = 0;
  double fastest = 1e9, slowestClean = 0, longest = 0, worstExtra = 0;
};

}  // namespace

int main() {
  const Operation ops[] = {
      {"frequency change", {"FREQ 11.5GHZ;*OPC?", "FREQ 12.2GHZ;*OPC?"}},
      {"jitter-source change", {"JITT:SOUR DIG;*OPC?", "JITT:SOUR EXT;*OPC?"}},
  };
  oracle::Rig rig;
  if (!rig.start()) {
    std::fprintf(stderr, "the instrument did not connect\n");
    return 3;
  }
  std::printf("one fault at each driver call of an operation over SCPI (virtual time)\n");
  std::printf("  %-20s %-12s %6s %10s %10s %10s %8s %8s\n", "operation", "fault", "cases",
              "fault-free", "longest", "added", "over", "untold");
  int untold = 0, silent = 0;
  for (const Operation& op : ops) {
    size_t turn = 0;
    for (oracle::FaultKind kind : oracle::kFaultKinds) {
      Figures fig;
      // The calls of the operation, by name and count, from a clean run of it.
      oracle::Twin probe = rig.twin(oracle::scpi(op.messages[turn % op.messages.size()]));
      for (const auto& [name, count] : probe.calls) {
        if (kind == oracle::FaultKind::ShortRead && name != "FT_Read") continue;
        for (long nth = 0; nth < count; ++nth) {
          const oracle::Step step = oracle::scpi(op.messages[turn++ % op.messages.size()]);
          const oracle::Twin twin = rig.twin(step);
          const oracle::Fault fault{kind, name, nth};
          const oracle::Outcome o = rig.run(step, &fault, twin);
          if (!o.fired) continue;
          ++fig.cases;
          fig.fastest = std::min(fig.fastest, twin.seconds);
          fig.slowestClean = std::max(fig.slowestClean, twin.seconds);
          fig.longest = std::max(fig.longest, o.seconds);
          const double extra = o.seconds - twin.seconds;
          fig.worstExtra = std::max(fig.worstExtra, extra);
          if (extra > kGoalSeconds) {
            ++fig.over;
            if (o.errors.empty()) ++fig.overUntold;
          }
          if (o.silent()) ++fig.silent;
        }
      }
      std::printf("  %-20s %-12s %6d %9.3fs %9.3fs %9.3fs %8d %8d\n", op.what,
                  oracle::faultName(kind), fig.cases, fig.slowestClean, fig.longest, fig.worstExtra,
                  fig.over, fig.overUntold);
      untold += fig.overUntold;
      silent += fig.silent;
    }
  }
  std::printf("  goal: at most %.1f s added, or an error queued (cases over it without one: %d)\n",
              kGoalSeconds, untold);
  std::printf("  steps left off the fault-free chips without a report: %d (goal 0)\n", silent);
  return 0;
}
