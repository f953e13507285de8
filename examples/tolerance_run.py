#!/usr/bin/python3
"""Runs a jitter-tolerance template on the QT4410 as a step list: for each
modulation frequency you give, the amplitude the template asks for (plus a
margin), stepped one point per *TRG, and one CSV row per applied point.

    /usr/bin/python3 tolerance_run.py --template template.txt --margin 10 \\
        --modulation 1e4,1e5,1e6 --frequency 11.5e9 --dwell 1 --out run.csv

The template is a text file of "jitter frequency Hz, amplitude UI" lines
(blank lines and lines starting with # are skipped), in rising frequency.
Amplitudes between its lines are interpolated on log-log axes, as tolerance
templates are drawn; a modulation frequency outside the template is refused.
The instrument sets the amplitude; the modulation frequency comes from the
source on its external input (or from the BERT), which you set for each
point while the script holds it (--dwell, or --ask to wait for Enter).

The program must run with remote control (`qt4410 --remote`, or the systemd
user service). Needs PyVISA with its pure-Python backend (Debian:
python3-pyvisa python3-pyvisa-py).
"""
import argparse
import csv
import math
import sys
import time

import pyvisa


def number_list(text):
    return [float(x) for x in text.split(",") if x.strip()]


def read_template(path):
    """The (Hz, UI) points of a template file, checked."""
    points = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            parts = [p.strip() for p in text.split(",")]
            try:
                hz, ui = float(parts[0]), float(parts[1])
            except (ValueError, IndexError):
                raise SystemExit("%s:%d: not a 'frequency Hz, amplitude UI' line: %r"
                                 % (path, n, text))
            if len(parts) != 2 or not (hz > 0 and ui > 0) or math.isinf(hz) or math.isinf(ui):
                raise SystemExit("%s:%d: frequency and amplitude must be positive numbers" % (path, n))
            if points and hz <= points[-1][0]:
                raise SystemExit("%s:%d: frequencies must rise from line to line" % (path, n))
            points.append((hz, ui))
    if len(points) < 2:
        raise SystemExit("%s: a template needs at least two points" % path)
    return points


def template_ui(points, hz):
    """The template's amplitude at hz, interpolated on log-log axes."""
    if not points[0][0] <= hz <= points[-1][0]:
        raise SystemExit("%g Hz lies outside the template (%g to %g Hz)"
                         % (hz, points[0][0], points[-1][0]))
    for (f0, a0), (f1, a1) in zip(points, points[1:]):
        if f0 <= hz <= f1:
            t = (math.log(hz) - math.log(f0)) / (math.log(f1) - math.log(f0))
            return math.exp(math.log(a0) + t * (math.log(a1) - math.log(a0)))
    return points[-1][1]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--resource", default="TCPIP::127.0.0.1::5025::SOCKET",
                    help="VISA resource of the program (default %(default)s)")
    ap.add_argument("--template", required=True, help="'frequency Hz, amplitude UI' lines")
    ap.add_argument("--margin", type=float, default=0.0, help="added to the template, in %%")
    ap.add_argument("--modulation", type=number_list, required=True,
                    help="jitter modulation frequencies in Hz, comma-separated")
    ap.add_argument("--frequency", type=float, help="clock frequency in Hz (default: as set)")
    ap.add_argument("--source", default="EXT", help="jitter source (default %(default)s)")
    ap.add_argument("--dwell", type=float, default=0.0, help="seconds to hold each point")
    ap.add_argument("--ask", action="store_true", help="wait for Enter at each point")
    ap.add_argument("--out", required=True, help="CSV file to write")
    args = ap.parse_args()

    points = read_template(args.template)
    targets = [template_ui(points, hz) * (1 + args.margin / 100) for hz in args.modulation]

    rm = pyvisa.ResourceManager("@py")
    qt = rm.open_resource(args.resource, read_termination="\n", write_termination="\n",
                          timeout=10000)
    print(qt.query("*IDN?").strip())
    qt.write("*CLS;ABOR")
    if args.frequency:
        qt.write("FREQ %.6e" % args.frequency)
    qt.write("JITT:SOUR %s" % args.source)
    qt.write("LIST:CLE;:LIST:JITT:AMPL " + ",".join("%.6eUI" % a for a in targets))
    qt.write("LIST:TRIG:SOUR BUS;:LIST:COUN 1;:INIT")
    error = qt.query("SYST:ERR?").strip()
    if not error.startswith("0,"):
        # INITiate names the point the instrument cannot give.
        print("the list was refused: %s" % error)
        qt.close()
        rm.close()
        return 1
    failed = 0
    with open(args.out, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["point", "seconds", "modulation_hz", "template_ui", "target_ui",
                      "applied_ui", "applied_s", "frequency_hz", "data_rate_bps", "locked",
                      "temperature_c", "error"])
        start = time.monotonic()
        for n, (hz, target) in enumerate(zip(args.modulation, targets), 1):
            qt.write("*TRG")
            qt.query("*OPC?")  # the point is applied
            error = qt.query("SYST:ERR?").strip()
            if not error.startswith("0,"):
                failed += 1
                qt.write("*CLS")
            index, ui, seconds, freq, rate = qt.query(
                "LIST:IND?;:JITT:AMPL? UI;AMPL?;:FREQ?;:JITT:UI:RATE?").strip().split(";")
            locked = qt.query("PLL:LOCK?").strip()
            temperature = qt.query("MEAS:TEMP?").strip()
            print("point %s: %g Hz, %s UI (%s s) %s" % (index, hz, ui, seconds,
                                                         "" if error.startswith("0,") else error))
            out.writerow([index, "%.3f" % (time.monotonic() - start), "%g" % hz,
                          "%.6g" % (target / (1 + args.margin / 100)), "%.6g" % target, ui,
                          seconds, freq, rate, locked, temperature,
                          "" if error.startswith("0,") else error])
            if args.ask:
                input("set the modulation to %g Hz, then press Enter " % hz)
            elif args.dwell > 0:
                time.sleep(args.dwell)
    qt.write("ABOR")
    qt.close()
    rm.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
