#!/usr/bin/env python3
"""The jobs on a reader as a desktop mounts it.

A real reader is a FAT volume that the desktop's automounter mounts for the
logged-in user (udisks2's options: uid=,gid=,shortname=mixed,utf8=1,showexec,
flush, with nodev,nosuid), read and written through the kernel's vfat driver
and its page cache. This machine's kernel has no vfat, so the jobs run in a
User-mode Linux guest, whose kernel has: the virtual reader serves its FAT
disk to the guest (n64reader-emu --disk --serve-disk), every block the guest
reads or writes reaches the reader model, and n64dump runs in the guest as an
ordinary user with a home and runtime folder of its own.

Usage: kernel_fat_test.py N64READER_EMU N64DUMP
Exits 0 when every check holds, 1 otherwise, 77 when this machine cannot run
a guest (no user-mode-linux, dosfstools, mtools or /dev/fuse).
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
USER = 1000
# udisks2's built-in options for a FAT volume, with and without flush.
AUTOMOUNT = "nodev,nosuid,uid={uid},gid={uid},shortname=mixed,utf8=1,showexec"


def unavailable():
    if not shutil.which("linux.uml"):
        return "no User-mode Linux kernel (package user-mode-linux)"
    if not glob.glob("/usr/lib/uml/modules/*/kernel/fs/fat/vfat.ko"):
        return "no vfat module for the User-mode Linux kernel"
    for tool in ("mkfs.vfat", "mcopy", "setpriv"):
        if not shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"):
            return "no " + tool
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError:
        return "no usable /dev/fuse"
    return None


class Reader:
    """A virtual reader serving its FAT disk from a folder of its own."""

    def __init__(self, emu, work, name, options):
        self.name = name
        self.folder = os.path.join(work, "disk-" + name)
        self.trace = os.path.join(work, name + ".trace")
        os.mkdir(self.folder)
        self.process = subprocess.Popen(
            [emu, "-f", "--disk", "--serve-disk", "--trace", self.trace] + options + [self.folder],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.disk = os.path.join(self.folder, "volume.1")
        deadline = time.monotonic() + 60
        while not os.path.exists(self.disk):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the virtual reader did not start: " + self.process.stderr.read().decode())
            time.sleep(0.05)

    def commands(self):
        with open(self.trace) as trace:
            return [line for line in trace if line.startswith("#")]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def guest_script(results, mounts, jobs):
    """The guest's init: the FAT driver, the volumes mounted as a desktop
    mounts them, each job run as the user, and its outcome kept."""
    lines = [
        "#!/bin/sh",
        "export PATH=/usr/sbin:/usr/bin:/sbin:/bin",
        "mount -t proc proc /proc",
        "mount -t sysfs sys /sys",
        "modules=/usr/lib/uml/modules/$(uname -r)/kernel/fs",
        "for m in fat/fat fat/vfat nls/nls_cp437 nls/nls_iso8859-1; do insmod $modules/$m.ko; done",
        "mkdir -p /run/guest && mount -t tmpfs tmpfs /run/guest",
        "mkdir -p /run/guest/home /run/guest/runtime /run/guest/media /dev/disk/by-label",
        f"chown {USER}:{USER} /run/guest/home /run/guest/runtime && chmod 700 /run/guest/runtime",
    ]
    for device, (point, options, label) in mounts.items():
        lines += [
            f"mkdir -p {point}",
            f"mount -t vfat -o {options} /dev/{device} {point} || echo 'mount of {device} failed' >> {results}/guest.log",
            # What udev does on a desktop: the label's link.
            f"ln -sf ../../{device} /dev/disk/by-label/{label}",
        ]
    for name, command in jobs:
        lines += [
            f"start=$(date +%s%N)",
            f"cd /run/guest/home && setpriv --reuid={USER} --regid={USER} --clear-groups "
            f"env -i PATH=/usr/bin:/bin HOME=/run/guest/home XDG_RUNTIME_DIR=/run/guest/runtime LANG=C.UTF-8 "
            f"{command} > {results}/{name}.out 2> {results}/{name}.err < /dev/null",
            f"echo $? > {results}/{name}.rc",
            f"echo $(( ($(date +%s%N) - start) / 1000000 )) > {results}/{name}.ms",
        ]
    lines += [
        f"cp -r /run/guest/home/out {results}/ 2>/dev/null",
        "sync",
        "for point in /run/guest/media/*; do umount $point; done",
        "halt -f",
    ]
    return "\n".join(lines) + "\n"


def boot(work, disks, script):
    path = os.path.join(work, "init.sh")
    with open(path, "w") as f:
        f.write(script)
    os.chmod(path, 0o755)
    command = ["linux.uml", "mem=512M", "rootfstype=hostfs", "rootflags=/", "rw", "init=" + path,
               "con=null", "con0=null,fd:1"]
    command += [f"ubd{i}d={disk}" for i, disk in enumerate(disks)]
    with open(os.path.join(work, "guest-console.log"), "w") as console:
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT, timeout=600,
                       env=dict(os.environ, TMPDIR=work))


class Outcome:
    def __init__(self, results, name):
        read = lambda ext: open(os.path.join(results, name + ext), errors="replace").read()
        self.status = int(read(".rc").strip() or -1)
        self.out = read(".out")
        self.err = read(".err")
        self.ms = int(read(".ms").strip() or 0)


def main():
    emu, n64dump = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    reason = unavailable()
    if reason:
        print("skipped: " + reason)
        return SKIP
    failures = []

    def check(condition, what, outcome=None):
        if not condition:
            failures.append(what + ("" if outcome is None else f"\n  status {outcome.status}\n  out: {outcome.out}\n  err: {outcome.err}"))

    work = tempfile.mkdtemp(prefix="n64-kernel-fat.")
    os.chmod(work, 0o755)
    results = os.path.join(work, "results")
    os.mkdir(results)
    os.chmod(results, 0o777)
    inputs = os.path.join(work, "inputs")
    os.mkdir(inputs)
    os.chmod(inputs, 0o755)
    sram = bytes((i * 7 + (i >> 9)) & 0xFF for i in range(32768))
    eeprom = bytes((i * 13) & 0xFF for i in range(512))
    flash = bytes((i * 3 + (i >> 12)) & 0xFF for i in range(131072))
    for name, data in (("game.sra", sram), ("game.eep", eeprom), ("game.fla", flash)):
        with open(os.path.join(inputs, name), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(inputs, name), 0o644)

    readers = []
    try:
        readers = [
            Reader(emu, work, "eeprom", ["--demo", "--save", "eeprom4k", "--label", "N64READER"]),
            Reader(emu, work, "sram", ["--demo", "--save", "sram"]),
            Reader(emu, work, "flash", ["--demo", "--save", "flashram"]),
            Reader(emu, work, "noflush", ["--demo", "--save", "eeprom4k"]),
            Reader(emu, work, "foreign", ["--demo"]),
            Reader(emu, work, "old", ["--demo", "--identity", "N64_PCB03_FW316"]),
            Reader(emu, work, "unplugged", ["--demo", "--fault-unplug-after-data", str(2 << 20)]),
        ]
        media = "/run/guest/media/"
        user = AUTOMOUNT.format(uid=USER)
        mounts = {
            "ubda": (media + "eeprom", user + ",flush", "N64READER"),
            "ubdb": (media + "sram", user + ",flush", "SRAM"),
            "ubdc": (media + "flash", user + ",flush", "FLASH"),
            "ubdd": (media + "noflush", user, "NOFLUSH"),
            "ubde": (media + "foreign", AUTOMOUNT.format(uid=0) + ",flush", "FOREIGN"),
            "ubdf": (media + "old", user + ",flush", "OLD"),
            "ubdg": (media + "unplugged", user + ",flush", "UNPLUGGED"),
        }
        out = "/run/guest/home/out/"

        def run(point, *args):
            return f"{n64dump} {' '.join(args)} --reader {media}{point}"

        jobs = [
            ("mkdir", f"mkdir -p {out}"),
            ("info", run("eeprom", "info")),
            ("dump", run("eeprom", "dump-rom", out + "game.z64")),
            ("eeprom-write", run("eeprom", "write-save", inputs + "/game.eep", "--format", "raw")),
            ("eeprom-read", run("eeprom", "read-save", out + "back.eep")),
            ("sram-write", run("sram", "write-save", inputs + "/game.sra", "--format", "raw", "--save-type", "sram",
                               "--save-size", "32K", "--force")),
            ("sram-read", run("sram", "read-save", out + "back.sra", "--save-type", "sram", "--save-size", "32K",
                              "--force")),
            ("flash-write", run("flash", "write-save", inputs + "/game.fla", "--format", "raw", "--save-type",
                                "flashram", "--force")),
            ("flash-read", run("flash", "read-save", out + "back.fla", "--save-type", "flashram", "--force")),
            ("info-noflush", run("noflush", "info")),
            ("dump-noflush", run("noflush", "dump-rom", out + "noflush.z64")),
            ("info-flush", run("eeprom", "info")),
            ("foreign", run("foreign", "info")),
            ("update", run("old", "update-firmware")),
            ("kept", f"cp {inputs}/game.sra {out}kept.z64"),
            ("unplugged", run("unplugged", "dump-rom", out + "kept.z64", "--rom-size", "8M")),
        ]
        boot(work, [r.disk for r in readers], guest_script(results, mounts, jobs))
        if os.path.exists(os.path.join(results, "guest.log")):
            failures.append(open(os.path.join(results, "guest.log")).read())
        if not os.path.exists(os.path.join(results, "unplugged.rc")):
            console = open(os.path.join(work, "guest-console.log"), errors="replace").read()
            failures.append("the guest did not run its jobs:\n" + console[-3000:])
            raise SystemExit

        info = Outcome(results, "info")
        check(info.status == 0 and "Title: Super Mario 64 (USA)" in info.out, "Info identifies the cartridge", info)
        check("Driver label: N64READER" in info.out, "Info names the volume by its label", info)

        # The demo cartridge is no known good dump: its dumps end with status 3.
        dump = Outcome(results, "dump")
        check(dump.status == 3 and "Header checksums: OK" in dump.out, "the dump is written and its header checks out", dump)
        # The host's own dump of the same cartridge, through the three-file
        # volume, is the reference for every byte.
        reference = os.path.join(work, "reference.z64")
        host = os.path.join(work, "host-reader")
        os.mkdir(host)
        subprocess.run([emu, "--demo", host], check=True)
        try:
            subprocess.run([n64dump, "dump-rom", reference, "--reader", host],
                           env=dict(os.environ, XDG_DATA_HOME=os.path.join(work, "host-data")),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            subprocess.run(["fusermount3", "-u", host])
        for name in ("game.z64", "noflush.z64"):
            guest_dump = os.path.join(results, "out", name)
            check(os.path.exists(guest_dump) and open(guest_dump, "rb").read() == open(reference, "rb").read(),
                  f"the dump ({name}) is byte-exact")

        for kind, data, name in (("eeprom", eeprom, "back.eep"), ("sram", sram, "back.sra"), ("flash", flash, "back.fla")):
            written = Outcome(results, kind + "-write")
            check(written.status == 0, f"the {kind} write is verified", written)
            check("backups" in written.out + written.err, f"the {kind} write keeps a backup first", written)
            read = Outcome(results, kind + "-read")
            back = os.path.join(results, "out", name)
            check(read.status == 0 and os.path.exists(back) and open(back, "rb").read() == data,
                  f"the {kind} save reads back as written", read)

        foreign = Outcome(results, "foreign")
        check(foreign.status != 0 and "may not write" in foreign.out + foreign.err,
              "a volume mounted for another user is told so", foreign)
        check(readers[4].commands() == [], "nothing is sent to a volume the user may not write")

        update = Outcome(results, "update")
        check(update.status == 0 and "The firmware update was successful." in update.out, "the firmware update succeeds", update)

        unplugged = Outcome(results, "unplugged")
        kept = os.path.join(results, "out", "kept.z64")
        check(unplugged.status == 1, "a reader unplugged mid-dump fails the dump", unplugged)
        check(os.path.exists(kept) and open(kept, "rb").read() == sram, "the file the dump was to replace is kept")

        for name, _ in jobs:
            if os.path.exists(os.path.join(results, name + ".ms")):
                print(f"{name}: status {Outcome(results, name).status}, {Outcome(results, name).ms} ms")
        flushed, plain = Outcome(results, "info-flush"), Outcome(results, "info-noflush")
        print(f"Info on a flush mount: {flushed.ms} ms; without flush: {plain.ms} ms "
              f"({flushed.ms / max(plain.ms, 1):.2f}x)")
    except SystemExit:
        pass
    finally:
        for reader in readers:
            reader.stop()
        if not failures:
            shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    if failures:
        print("work folder kept: " + work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
