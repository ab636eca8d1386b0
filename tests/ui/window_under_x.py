#!/usr/bin/env python3
"""The window as a user drives it: under an X server (Xvfb), with real key
presses (xdotool), against the virtual reader.

Escape leaves the window open; Alt+D dumps (the file dialog is typed into);
Alt+C cancels the dump, and within a second no file of the reader is open,
so that the reader can be ejected while the window stays; Ctrl+Q quits.

Usage: window_under_x.py N64DRIVER N64READER_EMU
Exits 0 when every check holds, 1 otherwise, 77 when this machine has no
Xvfb, xdotool or /dev/fuse.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True)


def find_window(env, name, seconds=15):
    """The id of a visible window whose title holds name, or empty."""
    found = []
    wait_for(lambda: found.extend(xdotool(env, "search", "--onlyvisible", "--name", name).stdout.split()) or found, seconds)
    return found[0] if found else ""


def start_window(driver, reader, env, work):
    """The window, started again once if Qt could not reach the X server
    that had just answered xdotool: the server's trouble, not the window's."""
    for attempt in (1, 2):
        window = subprocess.Popen([driver, "--reader", reader], env=env, cwd=work,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            window.wait(timeout=3)
        except subprocess.TimeoutExpired:
            return window
        error = window.stderr.read()
        if "could not connect to display" not in error or attempt == 2:
            print(error[-3000:])
            return window
        print("note: Qt could not connect to the X server; starting the window again", flush=True)
    return window


def open_files_under(pid, root):
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith(root + "/"):
            found.append(target)
    return found


def main():
    driver, emu = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not shutil.which("Xvfb") or not shutil.which("xdotool") or not os.path.exists("/dev/fuse"):
        print("skipped: no Xvfb, xdotool or /dev/fuse")
        return SKIP
    work = tempfile.mkdtemp(prefix="n64x.")
    reader = os.path.join(work, "reader")
    os.mkdir(reader)
    # A slow reader (1 MB/s): the dump is well under way when Cancel comes.
    subprocess.run([emu, "--demo", "--throttle", "1", "--label", "N64X", reader], check=True)
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    # The number comes with a newline, perhaps in two writes; the pipe stays
    # open, as the server ends when it cannot write to it.
    number = b""
    while not number.endswith(b"\n"):
        more = os.read(read_fd, 16)
        if not more:
            break
        number += more
    display = ":" + number.decode().strip()
    env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"), QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    # The server names its display before it takes connections.
    answering = wait_for(lambda: xdotool(env, "getdisplaygeometry").returncode == 0, 20)
    check(answering, "the X server " + display + " answers")
    window = start_window(driver, reader, env, work)
    try:
        wid = find_window(env, "Orvex N64 Driver", 60)
        check(bool(wid), "the window opens")
        if not wid:
            window.kill()
            print(window.communicate()[1][-3000:])
            return 1
        xdotool(env, "windowfocus", "--sync", wid)
        time.sleep(1)

        xdotool(env, "key", "--clearmodifiers", "Escape")
        time.sleep(1)
        check(window.poll() is None, "Escape leaves the window open")

        dump = os.path.join(work, "cancelled.z64")
        xdotool(env, "key", "--clearmodifiers", "alt+d")
        check(bool(find_window(env, "Read ROM to")), "Alt+D asks where to dump")
        time.sleep(0.5)
        xdotool(env, "key", "--clearmodifiers", "ctrl+a")
        xdotool(env, "type", "--delay", "5", dump)
        xdotool(env, "key", "--clearmodifiers", "Return")
        reading = wait_for(lambda: open_files_under(window.pid, reader), 20)
        check(reading, "the dump reads the reader")
        time.sleep(2)
        xdotool(env, "windowfocus", "--sync", wid)
        pressed = time.monotonic()
        xdotool(env, "key", "--clearmodifiers", "alt+c")
        released = wait_for(lambda: not open_files_under(window.pid, reader), 5)
        took = time.monotonic() - pressed
        check(released and took < 1.5, f"Alt+C ends the dump and lets go of the reader within a second ({took:.2f} s)")
        check(not os.path.exists(dump), "the cancelled dump saved nothing")
        eject = subprocess.run(["fusermount3", "-u", reader], capture_output=True, text=True)
        check(eject.returncode == 0, "the reader can be ejected with the window open " + eject.stderr.strip())
        check(window.poll() is None, "the window stays open after the reader went")

        xdotool(env, "windowfocus", "--sync", wid)
        xdotool(env, "key", "--clearmodifiers", "ctrl+q")
        try:
            status = window.wait(10)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, f"Ctrl+Q quits (exit status {status})")
        if status != 0 and status is not None:
            print(window.stderr.read()[-3000:])
    finally:
        if window.poll() is None:
            window.kill()
        subprocess.run(["fusermount3", "-uz", reader], stderr=subprocess.DEVNULL)
        xvfb.terminate()
        xvfb.wait()
        os.close(read_fd)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
