"""Jitter-tolerance tests run headless on the virtual unit against a scripted
modulation generator and error counter on loopback: the counter fails above
a threshold that depends on the generator's frequency and voltage, so every
point, verdict and the tolerance curve are known in advance. The peers
answer over raw sockets or over VXI-11 (a scripted server registered with
the namespace's portmapper: run through tests/netns.sh).
  tolerance_e2e.py QT4410
"""
import csv
import ctypes
import ctypes.util
import html.parser
import json
import math
import os
import re
import socket
import struct
import threading
import time

import e2e_program as prog
from e2e_program import check, fail

RATE = 10e9  # bit/s: 1 UI is 100 ps
MASK = [[1e5, 0.02], [1e7, 0.005]]
FREQS = [1e5, 1e6, 1e7]


def ps_per_v(hz):
    # The sensitivity file's two rows, log-log between them.
    return 100.0 * (hz / 1e4) ** -0.25


def threshold_ui(hz):
    # What the receiver under test tolerates: 0.06 UI at 100 kHz, falling.
    return 0.06 * (hz / 1e5) ** -0.30103


def mask_ui(hz):
    (f0, a0), (f1, a1) = MASK
    w = math.log(hz / f0) / math.log(f1 / f0)
    return math.exp(math.log(a0) + w * math.log(a1 / a0))


class Listener:
    """A loopback port whose connections each get a thread running serve.
    Closing wakes the accepting thread and waits for it before the socket
    goes: a socket closed under a blocked accept() would leave that thread
    accepting on whatever socket takes the descriptor next (another peer's)."""

    def __init__(self, serve, host="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        self.sock.bind((host, 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self.accept, args=(serve,), daemon=True)
        self.thread.start()

    def accept(self, serve):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(5)
        self.sock.close()


class Peers:
    """A generator and a counter on loopback, one connection each: raw
    sockets (on host, "::1" for IPv6), or with vxi11 one VXI-11 server with a
    device for each (the generator inst0, the counter gpib0,5)."""

    def __init__(self, silent_after=None, vxi11=False, host="127.0.0.1"):
        self.hz = None
        self.vpp = None
        self.generator_lines = []
        self.counter_lines = []
        self.silent_after = silent_after  # counter queries answered before it goes quiet
        self.queries = 0
        self.socks = []
        self.vxi11 = None
        if vxi11:
            self.vxi11 = Vxi11Server({"inst0": self.generator, "gpib0,5": self.counter})
            self.gen_address = "TCPIP::127.0.0.1::INSTR"
            self.cnt_address = "tcpip0::127.0.0.1::gpib0,5::instr"
        else:
            self.gen_port = self.listen(self.generator, host)
            self.cnt_port = self.listen(self.counter, host)
            name = "[%s]" % host if ":" in host else host
            self.gen_address = "TCPIP::%s::%d::SOCKET" % (name, self.gen_port)
            self.cnt_address = "TCPIP::%s::%d::SOCKET" % (name, self.cnt_port)

    def listen(self, serve, host):
        s = Listener(lambda conn: self.lines(conn, serve), host)
        self.socks.append(s)
        return s.port

    def lines(self, conn, serve):
        f = conn.makefile("rb")
        for raw in f:
            answer = serve(raw.decode().strip())
            if answer is not None:
                conn.sendall(answer.encode() + b"\n")
        conn.close()

    def generator(self, line):
        self.generator_lines.append(line)
        if line == "*IDN?":
            return "Fake,Generator,G1,1.0"
        if line.startswith("FREQ "):
            self.hz = float(line[5:])
        elif line.startswith("VOLT "):
            self.vpp = float(line[5:])
        return None

    def counter(self, line):
        self.counter_lines.append(line)
        if line == "*IDN?":
            return "Fake,Counter,C1,1.0"
        if line == "SENS:ERR:COUN?":
            self.queries += 1
            if self.silent_after is not None and self.queries > self.silent_after:
                return None
            if self.vpp is None:  # the amplitude is the unit's own
                return "0"
            ui = self.vpp * ps_per_v(self.hz) / 100.0
            return "0" if ui <= threshold_ui(self.hz) * (1 + 1e-9) else "1234"
        return None

    def close(self):
        for s in self.socks:
            s.close()
        if self.vxi11:
            self.vxi11.close()


class Vxi11Server:
    """VXI-11's core channel as an instrument serves it, ONC RPC records over
    TCP, registered with the portmapper through libtirpc's pmap_set. Each
    device name has a handler: a line in, an answer (or None) out. With
    hang_reads the server takes the call of a read with nothing to give and
    never answers it; otherwise it answers error 15 once its io_timeout has
    run out, as an instrument does."""

    PROG, VERS = 0x0607AF, 1

    def __init__(self, devices):
        self.devices = devices
        self.hang_reads = False
        self.links = {}  # lid: [device, answer bytes waiting, input so far]
        self.next_lid = 1
        self.lock = threading.Lock()
        self.listener = Listener(self.serve)
        self.port = self.listener.port
        self.tirpc = ctypes.CDLL(ctypes.util.find_library("tirpc"))
        self.tirpc.pmap_set.argtypes = [ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_ushort]
        self.tirpc.pmap_unset.argtypes = [ctypes.c_ulong, ctypes.c_ulong]
        self.tirpc.pmap_unset(self.PROG, self.VERS)
        check(self.tirpc.pmap_set(self.PROG, self.VERS, socket.IPPROTO_TCP, self.port) == 1,
              "the VXI-11 peer could not register with the portmapper")

    @staticmethod
    def record(conn):
        data = b""
        while True:
            head = conn.recv(4, socket.MSG_WAITALL)
            if len(head) < 4:
                return None
            (word,) = struct.unpack(">I", head)
            data += conn.recv(word & 0x7FFFFFFF, socket.MSG_WAITALL)
            if word & 0x80000000:
                return data

    @staticmethod
    def opaque(data):
        return struct.pack(">I", len(data)) + data + b"\0" * (-len(data) % 4)

    def serve(self, conn):
        while True:
            call = self.record(conn)
            if call is None:
                break
            xid, _, _, _, _, proc = struct.unpack(">6I", call[:24])
            at = 24
            for _ in range(2):  # credentials and verifier
                (n,) = struct.unpack(">I", call[at + 4:at + 8])
                at += 8 + n + (-n % 4)
            result = self.call(proc, call[at:])
            if result is None:
                continue  # a read that hangs
            reply = struct.pack(">6I", xid, 1, 0, 0, 0, 0) + result
            conn.sendall(struct.pack(">I", 0x80000000 | len(reply)) + reply)
        conn.close()

    def call(self, proc, args):
        if proc == 0:
            return b""
        if proc == 10:  # create_link
            (n,) = struct.unpack(">I", args[12:16])
            name = args[16:16 + n].decode()
            if name not in self.devices:
                return struct.pack(">4I", 3, 0, 0, 0)  # device not accessible
            with self.lock:
                lid = self.next_lid
                self.next_lid += 1
                self.links[lid] = [name, b"", b""]
            return struct.pack(">4I", 0, lid, 0, 1024)
        (lid,) = struct.unpack(">i", args[:4])
        link = self.links.get(lid)
        if link is None:
            return struct.pack(">I", 4)  # invalid link
        if proc == 11:  # device_write
            _, _, flags, n = struct.unpack(">4I", args[4:20])
            link[2] += args[20:20 + n]
            if flags & 8:  # END: the message is whole
                for line in link[2].decode().splitlines():
                    answer = self.devices[link[0]](line.strip())
                    if answer is not None:
                        link[1] += answer.encode() + b"\n"
                link[2] = b""
            return struct.pack(">2I", 0, n)
        if proc == 12:  # device_read
            size, io_timeout = struct.unpack(">2I", args[4:12])
            if not link[1]:
                if self.hang_reads:
                    return None
                time.sleep(io_timeout / 1000)
                return struct.pack(">2I", 15, 0) + self.opaque(b"")
            part, link[1] = link[1][:size], link[1][size:]
            return struct.pack(">2I", 0, 1 if link[1] else 4) + self.opaque(part)
        if proc == 23:  # destroy_link
            del self.links[lid]
            return struct.pack(">I", 0)
        return struct.pack(">I", 8)  # operation not supported

    def close(self):
        self.tirpc.pmap_unset(self.PROG, self.VERS)
        self.listener.close()


def expected_search(factor, resolution, bisect, reach):
    """The amplitudes a search tries and the tolerance it finds, per frequency."""
    out = []
    for hz in FREQS:
        a, ok, bad, tried = mask_ui(hz), None, None, []
        while True:
            tried.append(a)
            if a <= threshold_ui(hz) * (1 + 1e-9):
                ok = a
            else:
                bad = a
            if ok is None:
                break
            if bad is None:
                if ok >= reach * (1 - 1e-9):
                    break
                a = min(ok * factor, reach)
            elif bisect and bad / ok - 1 > resolution / 100:
                a = math.sqrt(ok * bad)
            else:
                break
        out.append((hz, tried, ok))
    return out


def write_test(work, peers, mode, margin, timeout=2.0, extra=None):
    with open(os.path.join(work, "sens.csv"), "w") as f:
        f.write("# external modulation sensitivity\n# serial: Q17\n# date: 2026-12-01\n"
                "# method: scope\nmodulation_hz,ps_per_v\n1e4,100\n1e8,10\n")
    test = {
        "format": "qt4410-tolerance-1", "mode": mode,
        "template": {"unit": "UI", "points": MASK},
        "margin_percent": margin, "jitter_hz": FREQS,
        "data_rate_bps": RATE, "source": "EXT", "dwell_s": 0.01,
        "search": {"step": "bisect", "factor": 1.25, "resolution_percent": 2},
        "generator": {"address": peers.gen_address,
                      "frequency": "FREQ {hz}", "amplitude": "VOLT {vpp}",
                      "output_on": "OUTP ON", "output_off": "OUTP OFF", "timeout_s": timeout},
        "sensitivity": "sens.csv",
        "counter": {"address": peers.cnt_address,
                    "reset": "SENS:ERR:RES", "query": "SENS:ERR:COUN?", "pass_max": 0,
                    "timeout_s": timeout},
    }
    test.update(extra or {})
    test = {k: v for k, v in test.items() if v is not None}
    path = os.path.join(work, "test.json")
    with open(path, "w") as f:
        json.dump(test, f)
    return path


def run_headless(path, report):
    p = prog.start("--headless", "--virtual", "--run-sequence", path, "--report", report)
    try:
        out, err = p.communicate(timeout=60)
    except Exception:
        fail("the headless run did not end")
    prog.procs.remove(p)
    return p.returncode, err


def read_log(report):
    names = [n for n in os.listdir(report) if re.fullmatch(
        r"QT4410_Tolerance_\d{4}-\d\d-\d\d_\d{6}\.csv", n)]
    check(len(names) == 1, "one log in %s: %r" % (report, os.listdir(report)))
    path = os.path.join(report, names[0])
    with open(path) as f:
        text = f.read()
    header = dict(re.findall(r"^# (\w+): (.*)$", text, re.M))
    rows = list(csv.DictReader(l for l in text.splitlines() if not l.startswith("#")))
    html_path = path[:-4] + ".html"
    check(os.path.exists(html_path), "no report beside the log")
    with open(html_path) as f:
        return header, rows, f.read()


class Cells(html.parser.HTMLParser):
    """The rows of the report's table with the given id."""

    def __init__(self, table):
        super().__init__()
        self.table, self.inside, self.rows = table, False, []

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.inside = dict(attrs).get("id") == self.table
        elif tag == "tr" and self.inside:
            self.rows.append([])

    def handle_endtag(self, tag):
        if tag == "table":
            self.inside = False

    def handle_data(self, data):
        if self.inside and self.rows and data.strip():
            self.rows[-1].append(data.strip())


def table(html_text, name):
    c = Cells(name)
    c.feed(html_text)
    return c.rows[1:]


def close(a, b, rel=1e-6):
    return abs(a - b) <= rel * max(abs(a), abs(b))


def search_passes(vxi11=False):
    """A search; returns the verdicts and the curve of the report."""
    work = prog.folder("tolerance-")
    peers = Peers(vxi11=vxi11)
    report = os.path.join(work, "out")
    rc, err = run_headless(write_test(work, peers, "search", 10), report)
    check(rc == 0, "search: exit %d, stderr %s" % (rc, err))
    header, rows, page = read_log(report)
    check(peers.gen_address in header["generator"] and peers.cnt_address in header["counter"],
          "the peers' addresses in the header: %r" % header)
    check(header["mode"].startswith("search (bisect"), "mode header: %r" % header)
    check("Fake,Generator" in header["generator"] and "Fake,Counter" in header["counter"],
          "the peers' *IDN? in the header: %r" % header)
    for key in ("serial", "version", "data_rate_bps", "template", "margin_percent",
                "calibration", "start", "source"):
        check(key in header, "header %s missing: %r" % (key, header))
    check(header["source"] == "EXT" and header["serial"] == "Q17", "header: %r" % header)
    points = [r for r in rows if r["event"] == "POINT"]
    # The generator got the frequencies and voltages in order.
    reach = 0.0999  # nominal reach of level 1: just under 10 ps; above every threshold
    want = expected_search(1.25, 2, True, reach)
    volts = []
    for hz, tried, _ in want:
        volts += [(hz, a * 100 / ps_per_v(hz)) for a in tried]
    got = []
    hz = None
    for line in peers.generator_lines:
        if line.startswith("FREQ "):
            hz = float(line[5:])
        elif line.startswith("VOLT "):
            got.append((hz, float(line[5:])))
    check(len(got) == len(volts) and all(g[0] == w[0] and close(g[1], w[1])
                                         for g, w in zip(got, volts)),
          "generator voltages %r, expected %r" % (got, volts))
    check(peers.generator_lines[:2] == ["*IDN?", "OUTP ON"] and
          peers.generator_lines[-1] == "OUTP OFF", "generator: %r" % peers.generator_lines)
    freqs = [float(l[5:]) for l in peers.generator_lines if l.startswith("FREQ ")]
    check(freqs == FREQS, "frequencies once each, in order: %r" % freqs)
    # Verdicts in the log, a counter reset before each point's query.
    check(len(points) == len(volts), "log points %d, expected %d" % (len(points), len(volts)))
    for r in points:
        ui = float(r["amplitude_ui"])
        passed = ui <= threshold_ui(float(r["jitter_hz"])) * (1 + 1e-9)
        check(r["verdict"] == ("PASS" if passed else "FAIL"), "verdict of %r" % r)
    check(peers.counter_lines.count("SENS:ERR:RES") == len(points), "one reset per point")
    check(rows[-1]["event"] == "RESULT" and rows[-1]["verdict"] == "PASS", "result row %r" % rows[-1])
    # The report agrees with the log, and its curve with the known one.
    check('id="result">PASS<' in page and "<svg" in page, "report result / plot")
    report_points = table(page, "points")
    check([(p[2], p[-1]) for p in report_points] ==
          [("%.6g" % float(r["jitter_hz"]), r["verdict"]) for r in points],
          "report points %r" % report_points)
    curve = table(page, "curve")
    check(len(curve) == len(FREQS), "curve rows %r" % curve)
    for row, (hz, _, tol) in zip(curve, want):
        check(close(float(row[3]), tol, 1e-5) and tol >= threshold_ui(hz) / 1.02 * (1 - 1e-9),
              "tolerance at %g: %s, expected %g" % (hz, row[3], tol))
        check(row[-1] == "PASS", "verdict at %g: %r" % (hz, row))
    # Every exchange is in the peers' log, as each peer saw it.
    logs = [n for n in os.listdir(report) if n.endswith("_peers.log")]
    check(len(logs) == 1, "one peers' log: %r" % os.listdir(report))
    with open(os.path.join(report, logs[0])) as f:
        sent = {"generator": [], "counter": []}
        for line in f:
            m = re.fullmatch(r"[\d.]+ (generator|counter) > (.*)\n", line)
            if m:
                sent[m.group(1)].append(m.group(2))
    check(sent["generator"] == peers.generator_lines and sent["counter"] == peers.counter_lines,
          "the peers' log %r against what they got %r %r" %
          (sent, peers.generator_lines, peers.counter_lines))
    peers.close()
    return [(r["jitter_hz"], r["amplitude_ui"], r["verdict"]) for r in points], curve


def search_over_vxi11():
    """The same search with both peers over VXI-11 (one server, a device
    each) gives the same points, verdicts and curve."""
    over_socket = search_passes()
    over_vxi11 = search_passes(vxi11=True)
    check(over_vxi11 == over_socket, "VXI-11 %r, sockets %r" % (over_vxi11, over_socket))


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def mask_fails_and_passes():
    # The passing run reaches its peers over IPv6 when the machine has it.
    host6 = "::1" if ipv6_loopback() else "127.0.0.1"
    if host6 == "127.0.0.1":
        print("no IPv6 loopback here: the peers of the mask test listen on 127.0.0.1")
    for margin, code, host in ((10, 0, host6), (250, 1, "127.0.0.1")):
        work = prog.folder("tolerance-mask-")
        peers = Peers(host=host)
        report = os.path.join(work, "out")
        rc, err = run_headless(write_test(work, peers, "mask", margin), report)
        check(rc == code, "mask margin %d: exit %d, stderr %s" % (margin, rc, err))
        _, rows, page = read_log(report)
        points = [r for r in rows if r["event"] == "POINT"]
        check([float(r["jitter_hz"]) for r in points] == FREQS, "one point per frequency")
        for r in points:
            hz = float(r["jitter_hz"])
            check(close(float(r["amplitude_ui"]), mask_ui(hz) * (1 + margin / 100)),
                  "mask amplitude + margin at %g: %r" % (hz, r))
        verdict = "PASS" if code == 0 else "FAIL"
        check(rows[-1]["verdict"] == verdict and ('id="result">%s<' % verdict) in page,
              "mask margin %d: result" % margin)
        peers.close()


def peer_stops_answering():
    work = prog.folder("tolerance-silent-")
    peers = Peers(silent_after=2)
    report = os.path.join(work, "out")
    rc, err = run_headless(write_test(work, peers, "search", 10, timeout=0.5), report)
    check(rc == 2, "silent counter: exit %d" % rc)
    check("counter did not answer \"SENS:ERR:COUN?\"" in err, "stderr names it: %r" % err)
    _, rows, page = read_log(report)
    errors = [r for r in rows if r["event"] == "ERROR"]
    check(len(errors) == 1 and "counter did not answer" in errors[0]["note"], "log: %r" % rows)
    check(len([r for r in rows if r["event"] == "POINT"]) == 2, "two points before it")
    check("counter did not answer" in page, "the report says why")
    check(peers.generator_lines[-1] == "OUTP OFF", "the generator's output is switched off")
    peers.close()
    # The same counter over VXI-11: one that never answers the read (the
    # call's own time-out), and one whose device answers its I/O time-out.
    for hang, why in ((True, "VXI-11 device_read: RPC: Timed out"),
                      (False, "no answer within 0.5 s (VXI-11 device_read: error 15 (I/O timeout))")):
        work = prog.folder("tolerance-silent-vxi11-")
        peers = Peers(silent_after=2, vxi11=True)
        peers.vxi11.hang_reads = hang
        report = os.path.join(work, "out")
        rc, err = run_headless(write_test(work, peers, "search", 10, timeout=0.5), report)
        want = "counter did not answer \"SENS:ERR:COUN?\": " + why
        check(rc == 2 and want in err, "silent VXI-11 counter: exit %d, %r" % (rc, err))
        _, rows, _ = read_log(report)
        errors = [r for r in rows if r["event"] == "ERROR"]
        check(len(errors) == 1 and want in errors[0]["note"], "log: %r" % rows)
        check(len([r for r in rows if r["event"] == "POINT"]) == 2, "two points before it")
        check(peers.generator_lines[-1] == "OUTP OFF", "the generator's output is switched off")
        peers.close()
    # No VXI-11 server at the address: the portmapper says so.
    work = prog.folder("tolerance-novxi11-")
    peers = Peers()
    peers.cnt_address = "TCPIP::127.0.0.1::inst0::INSTR"
    rc, err = run_headless(write_test(work, peers, "mask", 0, timeout=0.5), work)
    check(rc == 2 and "counter at TCPIP::127.0.0.1::inst0::INSTR: no VXI-11 server there" in err,
          "no VXI-11 server: %d %r" % (rc, err))
    peers.close()
    # A generator nobody listens for: the run cannot start.
    work = prog.folder("tolerance-absent-")
    peers = Peers()
    unused = socket.socket()
    unused.bind(("127.0.0.1", 0))
    # Bound, never listening: refused.
    peers.gen_address = "TCPIP::127.0.0.1::%d::SOCKET" % unused.getsockname()[1]
    rc, err = run_headless(write_test(work, peers, "mask", 0, timeout=0.5), work)
    check(rc == 2 and "generator at TCPIP::127.0.0.1::" in err, "absent generator: %d %r" % (rc, err))
    # A file that is no test: the key at fault on stderr.
    rc, err = run_headless(write_test(work, peers, "mask", 0, extra={"dwell_s": -1}), work)
    check(rc == 2 and "dwell_s" in err, "bad file: %d %r" % (rc, err))
    unused.close()
    peers.close()


def start_over_scpi(s):
    """SEQuence:RUN, again until the unit is connected and the run starts."""
    for _ in range(100):
        s.write("SEQ:RUN")
        if s.query("SEQ:STAT?") != "IDLE":
            return
        s.query("SYST:ERR?")
        time.sleep(0.1)
    fail("SEQ:RUN did not start within 10 s: %r" % s.query("SEQ:ERR?"))


def over_scpi():
    """Loaded and run over SCPI with no sensitivity: the generator is only
    tuned, the amplitude is the unit's internal level; an unplug pauses the
    run and SEQuence:RUN resumes it."""
    work = prog.folder("tolerance-scpi-")
    peers = Peers()
    write_test(work, peers, "mask", 10, extra={"sensitivity": None, "dwell_s": 0.4})
    p = prog.start("--headless", "--virtual", "--remote", "127.0.0.1:0", "--no-vxi11",
                   "--no-hislip")
    port = prog.ports(p, "127.0.0.1", "Remote control")["Remote control"]
    s = prog.Scpi(port)
    check(s.query("SEQ:STAT?") == "IDLE", "idle before a load")
    s.write('SEQ:LOAD "../test.json"')
    check(s.query("SYST:ERR?").startswith("-257"), "a path outside the unit's folder is refused")
    s.write('SEQ:LOAD "test.json"')
    check(s.query("SYST:ERR?").startswith("0,"), "load")

    def wait_for(want, seconds):
        state = ""
        for _ in range(int(seconds / 0.05)):
            state = s.query("SEQ:STAT?")
            if state.startswith(want):
                return state
            time.sleep(0.05)
        fail("state %r waiting for %s, error %r" % (state, want, s.query("SEQ:ERR?")))

    start_over_scpi(s)
    wait_for("RUNNING", 1)
    s.write("*CLS;:LIST:FREQ 11GHZ;DWEL 1;:INIT")
    err = s.query("SYST:ERR?")
    check(err.startswith("-221") and "tolerance test" in err, "a step list beside it: %r" % err)
    s.write("SIM:PLUG 0")
    wait_for("PAUSED", 3)
    s.write("SIM:PLUG 1")
    time.sleep(1.5)  # the tick connects it again
    s.write("SEQ:RUN")
    check(wait_for("DONE", 10) == "DONE,PASS", "resumed run passes")
    # The last point's amplitude is what the unit now inserts.
    ampl = float(s.query("JITT:AMPL? PS"))
    want = mask_ui(FREQS[-1]) * 1.1 / RATE * 1e12  # ps
    log = s.query("SEQ:FIL?").split(",")[0].strip('"')
    prog.stop(p)
    check(abs(ampl - want) <= 0.02 * want, "amplitude %g ps, expected %g" % (ampl, want))
    check(not any(l.startswith("VOLT") for l in peers.generator_lines), "no voltage sent")
    check([float(l[5:]) for l in peers.generator_lines if l.startswith("FREQ ")] == FREQS,
          "the generator tuned in order: %r" % peers.generator_lines)
    header, rows, page = read_log(work)
    check(os.path.basename(log) in os.listdir(work), "the log is the one SEQ:FIL? names")
    events = [r["event"] for r in rows]
    check("PAUSE" in events and events.index("RESUME") > events.index("PAUSE"),
          "pause and resume rows: %r" % events)
    check(header["amplitude_by"] == "internal level", "header: %r" % header)
    for r in rows:
        if r["event"] == "POINT":
            check(0 < float(r["level"]) < 1, "a level per point: %r" % r)
    peers.close()


def operator_verdicts():
    """A test without a counter: over SCPI each point waits for the
    operator's SEQuence:VERDict; a run with no window refuses it."""
    work = prog.folder("tolerance-operator-")
    peers = Peers()
    path = write_test(work, peers, "mask", 10, extra={"counter": None, "sensitivity": None})
    rc, err = run_headless(path, os.path.join(work, "out"))
    check(rc == 2 and "the test has no counter: a run with no window needs one for its verdicts"
          in err, "headless without a counter: exit %d, %r" % (rc, err))
    p = prog.start("--headless", "--virtual", "--remote", "127.0.0.1:0", "--no-vxi11",
                   "--no-hislip")
    s = prog.Scpi(prog.ports(p, "127.0.0.1", "Remote control")["Remote control"])

    def until(query, want, seconds=5):
        got = ""
        for _ in range(int(seconds / 0.02)):
            got = s.query(query)
            if got.startswith(want):
                return got
            time.sleep(0.02)
        fail("%s gave %r waiting for %s" % (query, got, want))

    s.write('SEQ:LOAD "test.json"')
    s.write("SEQ:VERD PASS")
    check(s.query("SYST:ERR?").startswith("-221") and s.query("SEQ:VERD?") == "0",
          "a verdict with no run")
    start_over_scpi(s)
    given = ["PASS", "FAIL", "PASS"]
    for verdict in given:
        until("SEQ:VERD?", "1")
        check(s.query("SEQ:STAT?") == "RUNNING", "waiting for a verdict is running")
        s.write("SEQ:VERD " + verdict)
    check(until("SEQ:STAT?", "DONE") == "DONE,FAIL", "one point failed")
    check(s.query("SEQ:VERD?") == "0" and s.query("SYST:ERR?").startswith("0,"), "no error")
    prog.stop(p)
    header, rows, page = read_log(work)
    check(header["counter"] == "none", "header: %r" % header)
    points = [r for r in rows if r["event"] == "POINT"]
    check([(float(r["jitter_hz"]), r["errors"], r["verdict"]) for r in points] ==
          [(hz, "operator", v) for hz, v in zip(FREQS, given)], "points: %r" % points)
    check('id="result">FAIL<' in page, "the report's result")
    peers.close()


if __name__ == "__main__":  # scripts/docs_report_shot.py borrows the peers
    prog.time_limit(240)
    search_over_vxi11()
    mask_fails_and_passes()
    peer_stops_answering()
    over_scpi()
    operator_verdicts()
    print("PASS")
