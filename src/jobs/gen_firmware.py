#!/usr/bin/env python3
"""Turns a firmware image and its check table into the C++ data of the update.

The check table is verified against the image before anything is written: a
wrong table would make the update write a firmware that never checks out and
leave the reader in its boot loader. The rule is the one the reader uses for
CMD_BANK_CHECK (docs/virtual-reader.md): a bank's check value is the
CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final
xor) of its 1,024 bytes.
"""
import sys

BANKS = 31
BANK_SIZE = 1024


def crc16_xmodem(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def read_checks(path):
    checks = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            try:
                value = int(text, 0)
            except ValueError:
                sys.exit("%s:%d: '%s' is not a number" % (path, number, text))
            if not 0 <= value <= 0xFFFF:
                sys.exit("%s:%d: %s is not a 16-bit value" % (path, number, text))
            checks.append(value)
    if len(checks) != BANKS:
        sys.exit("%s: a check table holds %d values, this one %d" % (path, BANKS, len(checks)))
    return checks


def verify(image, checks, checks_path):
    wrong = ["bank %d: the table says 0x%04X, the image gives 0x%04X" % (bank, want, got)
             for bank, want in enumerate(checks)
             for got in [crc16_xmodem(image[bank * BANK_SIZE:(bank + 1) * BANK_SIZE])] if got != want]
    if wrong:
        sys.exit("%s does not match the firmware image (CRC-16/XMODEM of each 1,024-byte bank):\n  %s"
                 % (checks_path, "\n  ".join(wrong)))


def main(image_path, checks_path, target):
    with open(image_path, "rb") as f:
        image = f.read()
    if len(image) != BANKS * BANK_SIZE:
        sys.exit("%s: a firmware image is 31,744 bytes, this one %d" % (image_path, len(image)))
    checks = read_checks(checks_path)
    verify(image, checks, checks_path)
    lines = ["// Generated from %s and %s; do not edit." % (image_path.split("/")[-1], checks_path.split("/")[-1]),
             '#include "FirmwareImage.h"', "", "const uint8_t firmware_image[FIRMWARE_IMAGE_SIZE] = {"]
    for start in range(0, len(image), 16):
        lines.append("    " + ", ".join("0x%02X" % b for b in image[start:start + 16]) + ",")
    lines += ["};", "", "const uint16_t firmware_bank_checks[FIRMWARE_BANKS] = {"]
    lines += ["    0x%04X," % c for c in checks]
    lines += ["};", ""]
    with open(target, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
