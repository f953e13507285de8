#!/usr/bin/python3
"""Every window of the program opens wholly on the screen, title bar and frame
included, under a plain window manager (Openbox) on a small screen.

Starts Xvfb (1024x768) and Openbox, runs the program on the virtual
instrument, opens every window as a user does (F1, F9, each item of the View
menu), and checks each window's frame, as the window manager reports it,
against the screen.

Usage: window_placement.py QT4410
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

SCREEN_W, SCREEN_H = 1024, 768
# The windows to check: a pattern of each title.
WINDOWS = [
    ("main", r"^Jitter Insertion Unit"),
    ("help", r"^Help$"),
    ("service", r"^Debug Panel"),
    ("history", r"^Temperature History$"),
    ("virtual", r"^Virtual Instrument$"),
    ("sequence", r"^Sequence$"),
]
# Items of the View menu, in order, and the window each opens.
VIEW_ITEMS = ["history", "virtual", "sequence"]

procs = []


def fail(why):
    print("FAIL: " + why)
    for p in reversed(procs):
        if p.poll() is None:
            p.kill()
    sys.exit(1)


def x(env, *args):
    r = subprocess.run(args, env=env, capture_output=True, text=True, timeout=20)
    return r.returncode, r.stdout


def visible_windows(env, pid):
    """The program's visible top-level windows: {title: X window id}."""
    rc, out = x(env, "xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", ".")
    found = {}
    for wid in out.split():
        _, name = x(env, "xdotool", "getwindowname", wid)
        found[name.rstrip("\n")] = wid
    return found


def frame_of(env, wid):
    """(left, top, right, bottom) of the window with its frame, or None while
    the window manager has not framed it yet."""
    _, info = x(env, "xwininfo", "-id", wid)
    _, prop = x(env, "xprop", "-id", wid, "_NET_FRAME_EXTENTS")
    m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", prop)
    if not m:
        return None
    fl, fr, ft, fb = map(int, m.groups())

    def field(label):
        return int(re.search(label + r":\s*(-?\d+)", info).group(1))

    ax, ay = field("Absolute upper-left X"), field("Absolute upper-left Y")
    w, h = field("Width"), field("Height")
    return (ax - fl, ay - ft, ax + w + fr, ay + h + fb)


def wait_for(cond, seconds, why):
    end = time.time() + seconds
    while time.time() < end:
        got = cond()
        if got:
            return got
        time.sleep(0.1)
    fail(why)


def main():
    exe = os.path.realpath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="placement-")
    env = dict(os.environ)
    env.pop("WAYLAND_DISPLAY", None)
    env["XDG_RUNTIME_DIR"] = work
    env["QT_QPA_PLATFORM"] = "xcb"

    # Xvfb picks a free display and writes its number to the pipe.
    rfd, wfd = os.pipe()
    procs.append(subprocess.Popen(
        ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H),
         "-nolisten", "tcp"], pass_fds=[wfd], stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL))
    os.close(wfd)
    with os.fdopen(rfd) as r:
        display = r.readline().strip()
    if not display:
        fail("Xvfb did not start")
    env["DISPLAY"] = ":" + display

    procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=env, cwd=work,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    wait_for(lambda: "window id" in x(env, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK")[1],
             60, "Openbox did not start")

    # A settings file, so no restore box stands in front of the main window.
    with open(os.path.join(work, "settings.cfg"), "w") as f:
        f.write("KRVX_QT_ConfigData V0.1.2\nSOURCE 2\nFREQUENCY 10.8000\nLEVEL_GAIN 3\n"
                "LEVEL_INTERNAL 0.2500\nRATE_DIVISOR 0\nSKEW1 0.0000\nSKEW2 0.0000\n"
                "SKEW3 0.0000\n")
    app = subprocess.Popen([exe, "--virtual"], env=env, cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    procs.append(app)

    def window(key):
        pattern = dict(WINDOWS)[key]
        for title, wid in visible_windows(env, app.pid).items():
            if re.search(pattern, title):
                return wid
        return None

    main_wid = wait_for(lambda: window("main"), 30, "the main window never showed")
    wait_for(lambda: frame_of(env, main_wid), 10, "the main window was never framed")

    def act(*keys):
        x(env, "xdotool", "windowactivate", "--sync", main_wid)
        x(env, "xdotool", *keys)

    act("key", "F1")
    wait_for(lambda: window("help"), 10, "F1 opened no help window")
    act("key", "F9")
    wait_for(lambda: window("service"), 10, "F9 opened no service window")
    # The View menu: its title is the second of the menu bar, at the top left
    # of the window; the keyboard then walks down its items.
    for n, key in enumerate(VIEW_ITEMS, start=1):
        act("mousemove", "--window", main_wid, "55", "8", "click", "1")
        time.sleep(0.3)
        x(env, "xdotool", *(["key", "Down"] * n), "key", "Return")
        wait_for(lambda: window(key), 10, "View menu item %d opened no %s window" % (n, key))

    time.sleep(1.5)  # the window manager has framed and placed each window
    bad = []
    for key, _ in WINDOWS:
        wid = window(key)
        if not wid:
            bad.append("%s: not on screen" % key)
            continue
        f = wait_for(lambda: frame_of(env, wid), 10, "%s was never framed" % key)
        inside = f[0] >= 0 and f[1] >= 0 and f[2] <= SCREEN_W and f[3] <= SCREEN_H
        print("%-8s frame %4d,%4d to %4d,%4d  %s" % (key, *f, "inside" if inside else "OUTSIDE"))
        if not inside:
            bad.append("%s: frame %s outside the %dx%d screen" % (key, f, SCREEN_W, SCREEN_H))

    app.send_signal(signal.SIGTERM)
    try:
        rc = app.wait(30)
    except subprocess.TimeoutExpired:
        fail("the program did not end on SIGTERM")
    if rc != 0:
        fail("the program ended with %d: %s" % (rc, app.stdout.read()))
    for p in reversed(procs[:-1]):
        p.terminate()
        p.wait(10)
    if bad:
        print("FAIL: " + "; ".join(bad))
        sys.exit(1)
    print("PASS: every window wholly on the screen")


if __name__ == "__main__":
    main()
