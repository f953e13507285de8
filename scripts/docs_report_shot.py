#!/usr/bin/env python3
"""The picture of a tolerance report for the README: the example test
(examples/tolerance/search.json) run headless on the virtual unit against the
scripted generator and counter of tests/tolerance_e2e.py on loopback, and its
report shot by headless Chromium.
  scripts/docs_report_shot.py build/app/qt4410 [docs/tolerance_report.png]
The counter's receiver tolerates 0.095 UI at 100 kHz, falling as f^-0.3, and
the generator's sensitivity is the example's own file, so the run passes.
"""
import json
import math
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(ROOT, "examples", "tolerance")
sys.path.insert(0, os.path.join(ROOT, "tests"))
import e2e_program as prog  # noqa: E402 (takes the program from sys.argv[1])
import tolerance_e2e  # noqa: E402

SHOT = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else
                       os.path.join(ROOT, "docs", "tolerance_report.png"))


def sensitivity(path):
    """ps per volt at hz, log-log between the file's rows, as the program
    reads it."""
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line[:1].isdigit():
                continue
            hz, ps = line.split(",")
            rows.append((float(hz), float(ps)))

    def at(hz):
        for (f0, p0), (f1, p1) in zip(rows, rows[1:]):
            if f0 <= hz <= f1:
                w = math.log(hz / f0) / math.log(f1 / f0)
                return math.exp(math.log(p0) + w * math.log(p1 / p0))
        raise ValueError("%g Hz is outside the sensitivity file" % hz)
    return at


def main():
    with open(os.path.join(EXAMPLE, "search.json")) as f:
        test = json.load(f)
    prog.check(test["data_rate_bps"] == tolerance_e2e.RATE,
               "the scripted counter counts 1 UI as 100 ps")
    # The counter judges the amplitude the generator's voltage makes.
    tolerance_e2e.ps_per_v = sensitivity(os.path.join(EXAMPLE, test["sensitivity"]))
    tolerance_e2e.threshold_ui = lambda hz: 0.095 * (hz / 1e5) ** -0.3
    peers = tolerance_e2e.Peers()
    work = prog.folder("qt4410-report-shot-")
    test["generator"]["address"] = "TCPIP::127.0.0.1::%d::SOCKET" % peers.gen_port
    test["counter"]["address"] = "TCPIP::127.0.0.1::%d::SOCKET" % peers.cnt_port
    shutil.copy(os.path.join(EXAMPLE, test["sensitivity"]), work)
    with open(os.path.join(work, "search.json"), "w") as f:
        json.dump(test, f, indent=1)
    # Names relative to the program's folder, as the report then shows them.
    rc, err = tolerance_e2e.run_headless("search.json", "out")
    report = os.path.join(work, "out")
    prog.check(rc == 0, "the example did not pass: exit %d, %s" % (rc, err))
    pages = [n for n in os.listdir(report) if n.endswith(".html")]
    prog.check(len(pages) == 1, "one report in %r" % os.listdir(report))
    profile = os.path.join(work, "chromium")
    shot = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                           "--no-first-run", "--disable-background-networking",
                           "--user-data-dir=" + profile, "--hide-scrollbars",
                           "--screenshot=" + SHOT, "--window-size=1100,1400",
                           "file://" + os.path.join(report, pages[0])],
                          capture_output=True, text=True, timeout=120)
    prog.check(shot.returncode == 0 and os.path.exists(SHOT),
               "chromium failed: %s" % shot.stderr[-2000:])
    peers.close()
    shutil.rmtree(work, ignore_errors=True)
    print(SHOT)


prog.time_limit(300)
prog.run(main)
