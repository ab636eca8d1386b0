#!/usr/bin/env python3
"""The Windows programs under Wine, against the virtual reader.

The reader is mounted (FUSE) in a mount namespace of this test's own, and
Wine's drive E: is mapped to it as a removable drive; the wineserver starts
inside the namespace, since it is the one that opens the files. A second
reader is mapped as the fixed drive D:, which must never be sent a command.

What this proves: the protocol, the programs and the platform layer as
Windows programs. What it cannot: Wine ignores FILE_FLAG_NO_BUFFERING and
FILE_FLAG_WRITE_THROUGH, so how Windows treats a real FAT volume is not
tested here (the platform refuses unaligned transfers itself, and its own
tests check that).

Usage: wine_test.py WINDOWS_BUILD LINUX_BUILD [SCREENSHOT.png]
Exit 0 when every check passed, 1 otherwise.
"""
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
IN_NAMESPACE = "N64_WINE_TEST_IN_NAMESPACE"

failures = []


def check(ok, what, detail=""):
    print(("ok: " if ok else "FAILED: ") + what, flush=True)
    if not ok:
        failures.append(what)
        if detail:
            print(detail[-4000:], flush=True)
    return ok


def windows_path(path):
    """Wine's Z: is the root of the Linux file system."""
    return "Z:" + path.replace("/", "\\")


class Wine:
    def __init__(self, work):
        self.env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree=;mshtml=", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("DISPLAY", None)
        self.run(["wineboot", "--init"], timeout=180)
        self.wait_server()

    def run(self, args, timeout=120, env=None):
        return subprocess.run([WINE, *args], env=env or self.env, capture_output=True, text=True,
                              encoding="utf-8", errors="replace", timeout=timeout)

    def wait_server(self):
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=180)

    def map_drive(self, letter, target, kind):
        """kind: floppy (removable) or hd (fixed). The wineserver reads the
        drive types when it starts, so it is stopped here."""
        link = os.path.join(self.env["WINEPREFIX"], "dosdevices", letter + ":")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(target, link)
        self.run(["reg", "add", "HKLM\\Software\\Wine\\Drives", "/v", letter + ":", "/t", "REG_SZ", "/d", kind, "/f"])
        subprocess.run([WINESERVER, "-k"], env=self.env)
        self.wait_server()


class Reader:
    """The virtual reader, mounted at a folder of the test's own."""

    def __init__(self, emulator, at, *options):
        self.at = at
        os.makedirs(at, exist_ok=True)
        subprocess.run([emulator, *options, at], check=True, timeout=30)

    def stop(self):
        subprocess.run(["fusermount3", "-u", self.at])
        for _ in range(100):
            if not os.path.ismount(self.at):
                return
            time.sleep(0.05)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def pattern(size, seed):
    return bytes((i * 7 + seed + (i >> 8)) & 0xFF for i in range(size))


def trace_commands(trace):
    if not os.path.exists(trace):
        return []
    with open(trace, encoding="utf-8", errors="replace") as f:
        return [line for line in f if line.strip()]


def unpack_zip(build, work):
    """The programs as a user gets them: the zip, unpacked."""
    zips = glob.glob(os.path.join(build, "n64driver-*-windows-x64.zip"))
    if not check(len(zips) == 1, "the build made one zip"):
        sys.exit(1)
    with zipfile.ZipFile(zips[0]) as packed:
        packed.extractall(work)
        names = packed.namelist()
    top = os.path.join(work, os.path.basename(zips[0])[:-len(".zip")])
    check(all(any(name.endswith(part) for name in names)
              for part in ("n64dump.exe", "n64driver.exe", "mapper/n64.nut", "README.txt")),
          "the zip holds both programs, the mapper script and the README", "\n".join(names))
    return top


def test_programs(wine, build, programs, emulator, work):
    n64dump = os.path.join(programs, "n64dump.exe")
    removable = os.path.join(work, "removable")
    fixed = os.path.join(work, "fixed")
    fixed_trace = os.path.join(work, "fixed.trace")
    os.makedirs(removable)
    os.makedirs(fixed)
    wine.map_drive("e", removable, "floppy")
    wine.map_drive("d", fixed, "hd")
    decoy = Reader(emulator, fixed, "--demo", "--trace", fixed_trace)

    def dump(*args, timeout=300):
        return wine.run([n64dump, *args], timeout=timeout)

    # A game code of its own, which no cartridge in the list has: the dump
    # then checks out by its header alone, and any save type may be asked.
    cartridge = ["--demo", "--game-code", "NQXE"]
    image = os.path.join(work, "cartridge.z64")
    subprocess.run([emulator, *cartridge, "--write-image", image], check=True)
    reader = Reader(emulator, removable, "--demo")
    try:
        r = wine.run([os.path.join(build, "bin", "windows_platform_test.exe")], timeout=300)
        check(r.returncode == 0, "the Windows platform's own tests pass", r.stdout + r.stderr)

        r = dump("readers")
        check(r.returncode == 0 and "E:\\" in r.stdout and "D:\\" not in r.stdout,
              "readers lists the removable drive E: and not the fixed D:", r.stdout + r.stderr)
        r = dump("info")
        check(r.returncode == 0 and "N64_PCB03_FW317" in r.stdout and "Super Mario 64" in r.stdout,
              "info reads the reader's identity and the cartridge", r.stdout + r.stderr)
    finally:
        reader.stop()

    reader = Reader(emulator, removable, *cartridge)
    try:
        out = os.path.join(work, "dumps ü", "Spiel セーブ.z64")
        os.makedirs(os.path.dirname(out))
        r = dump("dump-rom", windows_path(out))
        check(r.returncode == 0 and os.path.exists(out) and sha256(out) == sha256(image),
              "dump-rom writes the cartridge byte for byte, to a path in several scripts", r.stdout + r.stderr)
    finally:
        reader.stop()

    for kind, save_type, size in (("sram", "sram", 32768), ("eeprom4k", "eeprom4k", 512),
                                  ("eeprom16k", "eeprom16k", 2048), ("flashram", "flashram", 131072)):
        chip = os.path.join(work, kind + ".chip")
        reader = Reader(emulator, removable, *cartridge, "--save", kind, "--save-file", chip)
        try:
            wanted = os.path.join(work, kind + " wanted.sav")
            back = os.path.join(work, kind + " back.sav")
            with open(wanted, "wb") as f:
                f.write(pattern(size, len(kind)))
            told = ["--save-type", save_type, "--save-size", str(size)]
            r = dump("write-save", windows_path(wanted), *told)
            written = r.returncode == 0
            r2 = dump("read-save", windows_path(back), *told)
            with open(wanted, "rb") as f:
                expected = f.read()
            got = open(back, "rb").read() if os.path.exists(back) else b""
            check(written and r2.returncode == 0 and got == expected,
                  f"{kind}: a save written and read back is the same", r.stdout + r.stderr + r2.stdout + r2.stderr)
        finally:
            reader.stop()
        with open(chip, "rb") as f:
            check(f.read()[:size] == expected, f"{kind}: the reader's chip holds what was written")

    reader = Reader(emulator, removable, "--demo", "--identity", "N64_PCB03_FW316")
    try:
        r = dump("update-firmware", timeout=600)
        check(r.returncode == 0, "update-firmware succeeds", r.stdout + r.stderr)
        r = dump("info")
        check("N64_PCB03_FW317" in r.stdout, "the reader runs the new firmware after the update", r.stdout + r.stderr)
    finally:
        reader.stop()

    named = os.path.join(work, "lecteur ü")
    reader = Reader(emulator, named, "--demo")
    try:
        r = dump("info", "--reader", windows_path(named))
        check(r.returncode == 0 and "N64_PCB03_FW317" in r.stdout, "a reader mounted at a non-ASCII path answers",
              r.stdout + r.stderr)
    finally:
        reader.stop()

    check(trace_commands(fixed_trace) == [], "the fixed drive was never sent a command",
          "".join(trace_commands(fixed_trace)))
    # The trace would have shown one: named on purpose, D: is asked.
    dump("info", "--reader", "D:\\")
    decoy.stop()
    check(trace_commands(fixed_trace) != [], "the fixed drive's trace shows commands once it is named")


def test_window(wine, programs, emulator, work, screenshot):
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("skipped: the window (no Xvfb or xdotool)")
        return
    removable = os.path.join(work, "removable")
    trace = os.path.join(work, "window.trace")
    reader = Reader(emulator, removable, "--demo", "--trace", trace)
    display = ":%d" % (90 + os.getpid() % 100)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(wine.env, DISPLAY=display)
    window = None
    try:
        time.sleep(1)
        window = subprocess.Popen([WINE, os.path.join(programs, "n64driver.exe")], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        found = []
        deadline = time.time() + 60
        while not found and time.time() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "N64 Driver"], env=env,
                                   capture_output=True, text=True).stdout.split()
            time.sleep(0.5)
        if not check(bool(found), "n64driver.exe opens its window"):
            return
        subprocess.run(["xdotool", "windowactivate", "--sync", found[0]], env=env)
        subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], env=env)
        time.sleep(1)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+i"], env=env)
        deadline = time.time() + 30
        while not trace_commands(trace) and time.time() < deadline:
            time.sleep(0.5)
        time.sleep(2)
        check(bool(trace_commands(trace)), "the window finds the reader on E: and runs Info")
        if screenshot and shutil.which("import"):
            subprocess.run(["import", "-window", found[0], screenshot], env=env)
            print("screenshot: " + screenshot)
    finally:
        if window:
            window.kill()
        xvfb.kill()
        reader.stop()


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    win, linux = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    screenshot = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else ""
    if os.environ.get(IN_NAMESPACE) != "1":
        # A mount namespace of the test's own: its readers are seen by no
        # other program. Root needs no user namespace for it.
        unshare = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            unshare.insert(1, "--map-root-user")
        env = dict(os.environ, **{IN_NAMESPACE: "1"})
        return subprocess.run([*unshare, sys.executable, *sys.argv], env=env).returncode
    emulator = os.path.join(linux, "bin", "n64reader-emu")
    work = tempfile.mkdtemp(prefix="n64-wine-")
    try:
        programs = unpack_zip(win, work)
        wine = Wine(work)
        test_programs(wine, win, programs, emulator, work)
        test_window(wine, programs, emulator, work, screenshot)
        subprocess.run([WINESERVER, "-k"], env=wine.env)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d checks failed" % len(failures) if failures else "all checks passed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
