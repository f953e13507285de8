#!/usr/bin/python3
"""Steps the QT4410's inserted jitter over a list of amplitudes at one clock
frequency, waits at each step until the instrument has it (*OPC?) and for an
optional dwell (the time your BERT counts), and writes one CSV row per step.

    /usr/bin/python3 jitter_sweep.py --frequency 11.5e9 \\
        --amplitudes 0,2.5e-12,5e-12,10e-12 --dwell 1 --out sweep.csv

The program must run with remote control, e.g. `qt4410 --remote` or the
systemd user service (`qt4410 --headless --remote`). Needs PyVISA and its
pure-Python backend (Debian: python3-pyvisa python3-pyvisa-py).
"""
import argparse
import csv
import sys
import time

import pyvisa


def number_list(text):
    return [float(x) for x in text.split(",") if x.strip()]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--resource", default="TCPIP::127.0.0.1::5025::SOCKET",
                    help="VISA resource of the program (default %(default)s)")
    ap.add_argument("--frequency", type=float, required=True, help="clock frequency in Hz")
    ap.add_argument("--amplitudes", type=number_list, required=True,
                    help="jitter amplitudes pk-pk in seconds, comma-separated")
    ap.add_argument("--source", default="DIG", help="jitter source (default %(default)s)")
    ap.add_argument("--dwell", type=float, default=0.0, help="seconds to hold each step")
    ap.add_argument("--out", required=True, help="CSV file to write")
    args = ap.parse_args()

    rm = pyvisa.ResourceManager("@py")
    qt = rm.open_resource(args.resource, read_termination="\n", write_termination="\n",
                          timeout=10000)
    print(qt.query("*IDN?").strip())
    qt.write("*CLS")
    qt.write("FREQ %.6e;:JITT:SOUR %s" % (args.frequency, args.source))
    qt.query("*OPC?")
    failed = 0
    with open(args.out, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["step", "seconds", "frequency_hz", "amplitude_set_s", "amplitude_s",
                      "amplitude_ui", "level", "error"])
        start = time.monotonic()
        for step, amplitude in enumerate(args.amplitudes):
            qt.write("JITT:AMPL %.6e" % amplitude)
            qt.query("*OPC?")  # the instrument has the new level
            error = qt.query("SYST:ERR?").strip()
            if not error.startswith("0,"):
                failed += 1
                qt.write("*CLS")
            if args.dwell > 0:
                time.sleep(args.dwell)
            freq, amp_s, amp_ui, level = qt.query(
                "FREQ?;JITT:AMPL?;AMPL? UI;LEV?").strip().split(";")
            out.writerow([step, "%.3f" % (time.monotonic() - start), freq, "%.6e" % amplitude,
                          amp_s, amp_ui, level, "" if error.startswith("0,") else error])
            print("step %d: %s s pk-pk %s" % (step, amp_s, "" if error.startswith("0,") else error))
    qt.close()
    rm.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
