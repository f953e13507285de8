#!/usr/bin/python3
"""The web page of the real program, read by the clients a lab uses:
`qt4410 --headless --virtual --remote 127.0.0.1:0 --http 127.0.0.1:0` in a
folder of its own, set up over the SCPI socket; the welcome page rendered by
headless Chromium (its text checked against the SCPI answers), the
identification document checked with xmllint against *IDN?, the metrics read
by the Prometheus client's own parser, the snapshot against SYSTem:SNAPshot?.
Then the unit is unplugged: the page and the metrics must say what is
unknown, never a made-up value. Last, requests the server refuses (with the
status HTTP gives for each, and a log line), a stalled client that must
block nobody, a second copy on the same port, and SIGTERM.

    web_e2e.py path/to/qt4410 [screenshot.png]

With a second argument, the page's screenshot is saved there (the README's).
"""
import email.utils
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

import e2e_program as e2e

SHOT = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
CHROMIUM = "/usr/bin/chromium"
work = e2e.folder("qt4410-web-")
fail, check = e2e.fail, e2e.check
e2e.time_limit(100)


def fetch(port, path, method="GET"):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method=method)
    try:
        with urllib.request.urlopen(request, timeout=10) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def raw_request(port, data):
    """What the server answers to bytes of our choosing, whole."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(data)
    answer = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return answer
        answer += chunk


def chromium(url, *args):
    profile = tempfile.mkdtemp(prefix="chromium-", dir=work)
    run = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                          "--no-first-run", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync",
                          "--user-data-dir=" + profile, *args, url],
                         capture_output=True, text=True, timeout=60, cwd=work)
    check(run.returncode == 0, "chromium failed: %s" % run.stderr[-2000:])
    return run.stdout


def cell(dom, ident):
    """The text of the page's table cell with that id."""
    start = dom.find('id="%s">' % ident)
    check(start >= 0, "the page has no %s:\n%s" % (ident, dom[:3000]))
    start = dom.index(">", start) + 1
    return dom[start:dom.index("<", start)]


def metrics(port):
    status, headers, body = fetch(port, "/metrics")
    check(status == 200, "/metrics answered %d" % status)
    check(headers["Content-Type"].startswith("text/plain; version=0.0.4"),
          "/metrics type %r" % headers["Content-Type"])
    found = {}
    for family in text_string_to_metric_families(body.decode()):
        for sample in family.samples:
            found[sample.name] = (sample.value, sample.labels)
    return found


def wait_for(what, condition):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    fail("never: " + what)


def main():
    # VXI-11 stays off: its registration would reach the system's portmapper.
    # A virtual unit of a serial of its own: the page and the metrics follow it.
    prog = e2e.start("--headless", "--virtual", "--virtual-serial", "W27", "--remote", "127.0.0.1:0",
                     "--no-vxi11", "--http", "127.0.0.1:0")
    at = e2e.ports(prog, "127.0.0.1", "Remote control", "Web page")
    scpi_port, port = at["Remote control"], at["Web page"]

    scpi = e2e.Scpi(scpi_port)
    scpi.write("FREQ 11.5GHZ;:JITT:SOUR DIG;GAIN 1;AMPL 5PS")
    check(scpi.query("*OPC?") == "1", "*OPC? after the settings")
    wait_for("a temperature reading", lambda: scpi.query("STAT:QUES:COND?") == "0")
    if SHOT:
        # A run of readings for the README's picture: the board warms up.
        for celsius in (25, 27, 31, 36, 42, 47, 52, 55, 56, 56.5, 56, 55):
            scpi.write("SIM:TEMP %g" % celsius)
            time.sleep(0.6)
    maker, model, serial, version = scpi.query("*IDN?").split(",")
    check(serial == "W27", "*IDN? of the unit of --virtual-serial W27: %r" % serial)
    hz = float(scpi.query("FREQ?"))
    jitter = float(scpi.query("JITT:AMPL?"))
    jitter_ui = float(scpi.query("JITT:AMPL? UI"))
    snap = json.loads(scpi.query("SYST:SNAP?"))
    celsius = snap["temperature"]["value"]

    # The welcome page as a browser renders it.
    dom = chromium("http://127.0.0.1:%d/" % port, "--dump-dom")
    expected = {"manufacturer": maker, "model": model, "serial": serial, "firmware": version,
                "connection": "Connected", "frequency": "%.9f GHz" % (hz / 1e9),
                "source": "Digital", "lock": "Locked", "clients": "1"}
    for ident, text in expected.items():
        check(cell(dom, ident) == text, "page %s: %r, not %r" % (ident, cell(dom, ident), text))
    # The temperature and the jitter as the snapshot has them, which is as
    # JITT:AMPL? gives the jitter.
    temp = cell(dom, "temperature")
    check(temp.endswith(" \u00B0C") and float(temp.split()[0]) == celsius,
          "page temperature %r, not %r" % (temp, celsius))
    ps, ui = cell(dom, "jitter").replace(" ps = ", " ").replace(" UI", "").split()
    check(float(ps) == snap["jitter"]["inserted_ps"] and float(ui) == snap["jitter"]["inserted_ui"],
          "page jitter %r, snapshot %r" % (cell(dom, "jitter"), snap["jitter"]))
    check(abs(float(ps) - jitter * 1e12) <= 1e-6 * jitter * 1e12 and
          abs(float(ui) - jitter_ui) <= 1e-6 * jitter_ui,
          "page jitter %r, not %g ps and %g UI" % (cell(dom, "jitter"), jitter * 1e12, jitter_ui))
    check("<polyline" in dom[dom.index('<svg id="history"'):], "no temperature plot on the page")
    check('http-equiv="refresh"' in dom, "the page does not refresh itself")
    if SHOT:
        chromium("http://127.0.0.1:%d/" % port, "--screenshot=" + SHOT, "--window-size=760,860",
                 "--hide-scrollbars")

    # The identification document, checked by libxml2's own tool.
    status, headers, body = fetch(port, "/lxi/identification")
    check(status == 200 and headers["Content-Type"].startswith("text/xml"),
          "/lxi/identification: %d %r" % (status, headers.get("Content-Type")))
    xml = os.path.join(work, "identification.xml")
    with open(xml, "wb") as f:
        f.write(body)
    lint = subprocess.run(["xmllint", "--noout", xml], capture_output=True, text=True)
    check(lint.returncode == 0, "xmllint: %s" % lint.stderr)
    fields = {}
    for name in ("Manufacturer", "Model", "SerialNumber", "FirmwareRevision", "LXIVersion"):
        got = subprocess.run(["xmllint", "--xpath",
                              "string(/*[local-name()='LXIDevice' and namespace-uri()="
                              "'http://www.lxistandard.org/InstrumentIdentification/1.0']"
                              "/*[local-name()='%s'])" % name, xml],
                             capture_output=True, text=True)
        fields[name] = got.stdout.rstrip("\n")
    check([fields[n] for n in ("Manufacturer", "Model", "SerialNumber", "FirmwareRevision")] ==
          [maker, model, serial, version], "identification %r, *IDN? %r" %
          (fields, (maker, model, serial, version)))
    check(fields["LXIVersion"] != "", "no LXIVersion")
    check(b"TCPIP::127.0.0.1::%d::SOCKET" % scpi_port in body, "no socket address:\n%s" % body)

    # The metrics, through the Prometheus client's parser.
    m = metrics(port)
    check(m["qt4410_info"][1] == {"manufacturer": maker, "model": model, "serial": serial,
                                  "firmware": version}, "qt4410_info %r" % (m["qt4410_info"],))
    for name, value in (("qt4410_connected", 1), ("qt4410_pll_locked", 1),
                        ("qt4410_frequency_hertz", hz), ("qt4410_jitter_seconds", jitter),
                        ("qt4410_jitter_ui", jitter_ui),
                        ("qt4410_board_temperature_celsius", celsius),
                        ("qt4410_board_temperature_stale", 0), ("qt4410_remote_clients", 1)):
        check(name in m and abs(m[name][0] - value) <= 1e-6 * abs(value),
              "%s: %r, not %r" % (name, m.get(name), value))
    check(m["qt4410_jitter_source"][1] == {"source": "Digital"}, "jitter source %r" % (m,))
    commands, errors = m["qt4410_scpi_commands_total"][0], m["qt4410_scpi_errors_total"][0]
    scpi.write("NO:SUCH:COMMAND")
    check(scpi.query("SYST:ERR?").startswith("-113"), "the bad command's error")
    m = metrics(port)
    check(m["qt4410_scpi_errors_total"][0] == errors + 1, "errors_total %r after one error, was %r"
          % (m["qt4410_scpi_errors_total"], errors))
    check(m["qt4410_scpi_commands_total"][0] == commands + 1,
          "commands_total %r after SYST:ERR?, was %r" % (m["qt4410_scpi_commands_total"], commands))
    check(m["qt4410_uptime_seconds"][0] >= 1, "uptime %r" % (m["qt4410_uptime_seconds"],))

    # The snapshot is SYSTem:SNAPshot?'s document (its time apart).
    status, headers, body = fetch(port, "/snapshot.json")
    page_snap, scpi_snap = json.loads(body), json.loads(scpi.query("SYST:SNAP?"))
    page_snap.pop("time"), scpi_snap.pop("time")
    check(status == 200 and headers["Content-Type"] == "application/json",
          "/snapshot.json: %d %r" % (status, headers.get("Content-Type")))
    check(page_snap == scpi_snap, "snapshot.json differs from SYST:SNAP?")

    # A step list under way: the page, the metrics and the snapshot show it,
    # and the frequency it drives refuses a remote change until it ends.
    check(cell(dom, "run") == "none", "run %r before any" % cell(dom, "run"))
    check([m[n][0] for n in ("qt4410_sequence_running", "qt4410_sequence_paused",
                             "qt4410_sequence_point", "qt4410_sequence_points")] == [0, 0, 0, 0],
          "sequence metrics before a run: %r" % (m,))
    scpi.write("LIST:FREQ 11GHZ,12GHZ,12.5GHZ;TRIG:SOUR BUS;:INIT;*TRG")
    check(scpi.query("*OPC?") == "1", "*OPC? after the list's first trigger")
    status, headers, body = fetch(port, "/")
    check(cell(body.decode(), "run") == "Step list: point 1 of 3", "run %r" % cell(body.decode(), "run"))
    m = metrics(port)
    check([m[n][0] for n in ("qt4410_sequence_running", "qt4410_sequence_paused",
                             "qt4410_sequence_point", "qt4410_sequence_points")] == [1, 0, 1, 3],
          "sequence metrics during the list: %r" % (m,))
    check(json.loads(scpi.query("SYST:SNAP?"))["run"] ==
          {"kind": "step_list", "state": "running", "point": 1, "points": 3}, "snapshot run")
    scpi.write("FREQ 11.5GHZ")
    error = scpi.query("SYST:ERR?")
    check(error == '-221,"Settings conflict;a step list drives the frequency: pause or stop it '
          'first"', "FREQ during the list: %r" % error)
    check(float(scpi.query("FREQ?")) == 11e9, "the list's frequency kept")
    scpi.write("ABOR;:LIST:CLE;:FREQ %.0f" % hz)
    check(scpi.query("SYST:ERR?").startswith("0,"), "FREQ after the list")
    check(metrics(port)["qt4410_sequence_running"][0] == 0, "running after ABORt")

    # Without the unit: what is not known is said so, or left out.
    scpi.write("SIM:PLUG 0")
    wait_for("the unplug", lambda: scpi.query("SYST:DEV:CONN?") == "0")
    m = metrics(port)
    check(m["qt4410_connected"][0] == 0, "connected after the unplug")
    check("qt4410_pll_locked" not in m, "a lock reported with no unit: %r" % (m,))
    check("qt4410_board_temperature_celsius" not in m, "a temperature with no unit: %r" % (m,))
    check(m["qt4410_board_temperature_stale"][0] == 1, "the temperature is not called stale")
    check(m["qt4410_info"][1]["serial"] == "0", "serial with no unit %r" % (m["qt4410_info"],))
    # Plugged in again, it is the same unit.
    scpi.write("SIM:PLUG 1")
    wait_for("the replug", lambda: scpi.query("SYST:DEV:CONN?") == "1")
    check(metrics(port)["qt4410_info"][1]["serial"] == "W27", "the serial after a replug")
    scpi.write("SIM:PLUG 0")
    wait_for("the second unplug", lambda: scpi.query("SYST:DEV:CONN?") == "0")
    dom = chromium("http://127.0.0.1:%d/" % port, "--dump-dom")
    check(cell(dom, "connection") == "Not connected", "page: %r" % cell(dom, "connection"))
    check(cell(dom, "lock") == "unknown", "page lock: %r" % cell(dom, "lock"))
    # The last reading marked as not current, or none at all: never as if read now.
    temp = cell(dom, "temperature")
    check(temp == "no reading" or temp.endswith("(not current: the last good reading)"),
          "page temperature with no unit: %r" % temp)

    # The page changes nothing, and refuses what it does not serve.
    status, headers, body = fetch(port, "/metrics", "HEAD")
    check(status == 200 and body == b"" and int(headers["Content-Length"]) > 0,
          "HEAD: %d %r %r" % (status, headers, body))
    check(fetch(port, "/nothing")[0] == 404, "an unknown path")
    status, headers, _ = fetch(port, "/", "POST")
    check(status == 405 and headers.get("Allow") == "GET, HEAD", "POST: %d %r" % (status, headers))
    refused = [(b"GET / HTTP/1.1\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n", b"431"),
               (b"GET / HTTP/1.1\r\nContent-Length: 9\r\n\r\n123456789", b"413"),
               (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", b"400")]
    refused.append((b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", b"505"))  # HTTP/2's preface
    for data, code in refused:
        answer = raw_request(port, data)
        check(answer.startswith(b"HTTP/1.1 " + code), "%r answered %r" % (data[:30], answer[:60]))
        check(b"\r\nDate: " in answer.split(b"\r\n\r\n")[0], "no Date in %r" % answer[:200])
    # Every answer carries Date, in HTTP's own format, from the server's clock.
    for path, method in (("/metrics", "GET"), ("/", "HEAD"), ("/nothing", "GET"), ("/", "POST")):
        date = fetch(port, path, method)[1].get("Date", "")
        try:
            sent = email.utils.parsedate_to_datetime(date).timestamp()
        except (TypeError, ValueError):
            sent = 0
        check(date.endswith(" GMT") and abs(sent - time.time()) < 60,
              "%s %s: Date %r" % (method, path, date))
    # Two requests pipelined: the first answered whole, then the connection closed.
    answer = raw_request(port, b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                               b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    head, _, body = answer.partition(b"\r\n\r\n")
    check(head.startswith(b"HTTP/1.1 200") and answer.count(b"HTTP/1.1 ") == 1,
          "two pipelined requests answered %r" % answer[:200])
    length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
    check(len(body) == length and b"qt4410_info" in body, "the first answer is not whole")
    # A client that sends half a head blocks nobody else.
    stalled = [socket.create_connection(("127.0.0.1", port)) for _ in range(4)]
    for s in stalled:
        s.sendall(b"GET / HT")
    started = time.monotonic()
    check(fetch(port, "/metrics")[0] == 200, "/metrics beside stalled clients")
    check(time.monotonic() - started < 2, "a stalled client held up another")
    for s in stalled:
        s.close()

    # A second copy (its own lock folder) asked for the port in use must not start.
    second = e2e.second_copy("--headless", "--virtual", "--http", "127.0.0.1:%d" % port)
    check(second.returncode != 0 and second.stdout == "", "a second copy on the port started")
    check(second.stderr.startswith("Cannot serve the web page on 127.0.0.1:%d" % port),
          "the second copy said %r" % second.stderr)

    err = e2e.stop(prog)
    for code in (b"431", b"413", b"400", b"405"):
        check(("Web: refused (%s)" % code.decode()) in err, "no log line for %s:\n%s" % (code, err))
    shutil.rmtree(work)
    print("web end-to-end: passed")


try:
    main()
except Exception:
    traceback.print_exc()
    fail("the script stopped")
