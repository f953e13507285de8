#!/usr/bin/python3
"""The DNS-SD announcement as a lab tool sees it: inside a network
namespace (tests/netns.sh) with a veth pair for a non-loopback address, a
D-Bus system bus and an Avahi daemon of the test's own, `lxi discover -m`
and avahi-browse find the program's services when it listens on every address, none when
it listens on loopback only, and none once it has ended.

    netns.sh announce_e2e.py path/to/qt4410
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

EXE = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="qt4410-announce-")
env = dict(os.environ, XDG_RUNTIME_DIR=work)
for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
    env.pop(name, None)
daemons = []


def end_daemons():
    for p in daemons:
        if p.poll() is None:
            p.terminate()
            p.wait(10)


def fail(message, prog=None):
    print("FAIL:", message)
    if prog and prog.poll() is None:
        prog.kill()
    if prog:
        out, err = prog.communicate()
        print("--- stdout\n" + out + "--- stderr\n" + err)
    end_daemons()
    sys.exit(1)


def discover():
    """The (service, port) pairs announced on the veth address: lxi discover
    -m for the instrument services, avahi-browse for the web page (lxi-tools
    does not browse _http._tcp)."""
    out = subprocess.run(["lxi", "discover", "-m", "-t", "2"], capture_output=True, text=True,
                         timeout=30).stdout
    found = set()
    where = None
    for line in out.splitlines():
        m = re.match(r'\s*Found "(.*)" on address (\S+)', line)
        if m:
            where = m.group(2)
            continue
        m = re.match(r"\s*(\S+) service on port (\d+)", line)
        if m and where == "10.99.0.1":
            found.add((m.group(1), int(m.group(2))))
    out = subprocess.run(["avahi-browse", "-t", "-r", "-p", "_http._tcp"], capture_output=True,
                         text=True, timeout=30).stdout
    for line in out.splitlines():
        f = line.split(";")
        if f[0] == "=" and len(f) >= 10 and f[7] == "10.99.0.1":
            found.add(("http", int(f[8])))
    return found


def ports(prog):
    """The ports the program printed, by its stdout lines' names."""
    seen = {}
    while len(seen) < 4:
        line = prog.stdout.readline()
        if not line:
            fail("the program ended early", prog)
        m = re.match(r"(Remote control|VXI-11|Web page) on (?:http://)?\S+:(\d+)", line)
        if m:
            seen[m.group(1)] = int(m.group(2))
        if "Web page" in seen and "Remote control" in seen and "VXI-11" in seen:
            return seen
    return seen


def main():
    if subprocess.run(["ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"]).returncode:
        print("SKIP: no veth pair in this namespace")
        sys.exit(77)
    for cmd in (["ip", "addr", "add", "10.99.0.1/24", "dev", "v0"], ["ip", "link", "set", "v0", "up"],
                ["ip", "link", "set", "v1", "up"]):
        subprocess.run(cmd, check=True)
    os.makedirs("/run/dbus", exist_ok=True)
    daemons.append(subprocess.Popen(["dbus-daemon", "--system", "--nofork"],
                                    stderr=subprocess.DEVNULL))
    for _ in range(50):
        if os.path.exists("/run/dbus/system_bus_socket"):
            break
        time.sleep(0.1)
    daemons.append(subprocess.Popen(["avahi-daemon", "--no-drop-root", "--no-chroot",
                                     "--no-rlimits", "-s"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL))
    time.sleep(1)

    prog = subprocess.Popen([EXE, "--headless", "--virtual", "--remote", "0.0.0.0:0", "--http",
                             "0.0.0.0:0"], cwd=work, env=env, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    at = ports(prog)
    want = {("scpi-raw", at["Remote control"]), ("vxi-11", at["VXI-11"]),
            ("lxi", at["Web page"]), ("http", at["Web page"])}
    found = set()
    for _ in range(5):  # the daemon announces after probing the name
        found = discover()
        if want <= found:
            break
    if not want <= found:
        fail("announced %r, want %r" % (found, want), prog)
    prog.send_signal(signal.SIGTERM)
    if prog.wait(30) != 0:
        fail("SIGTERM", prog)
    left = discover()
    for _ in range(5):  # the daemon's cache lets go of them after their goodbye
        if not left:
            break
        time.sleep(1)
        left = discover()
    if left:
        fail("services outlived the program: %r" % left)

    # On loopback only: nothing to announce.
    prog = subprocess.Popen([EXE, "--headless", "--virtual", "--remote", "127.0.0.1:0"], cwd=work,
                            env=env, text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    prog.stdout.readline()
    time.sleep(1)
    if discover():
        fail("a loopback-only program was announced: %r" % discover(), prog)
    prog.send_signal(signal.SIGTERM)
    prog.wait(30)
    end_daemons()
    print("announcement end-to-end: passed")


signal.signal(signal.SIGALRM, lambda *_: fail("no end within the time limit"))
signal.alarm(100)
main()
