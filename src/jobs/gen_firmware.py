#!/usr/bin/env python3
"""Turns a firmware image and its check table into the C++ data of the update."""
import sys


def main(image_path, checks_path, target):
    with open(image_path, "rb") as f:
        image = f.read()
    if len(image) != 31744:
        sys.exit("%s: a firmware image is 31,744 bytes, this one %d" % (image_path, len(image)))
    checks = []
    with open(checks_path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                checks.append(int(line, 0))
    if len(checks) != 31 or any(not 0 <= c <= 0xFFFF for c in checks):
        sys.exit("%s: a check table holds 31 values of 16 bits" % checks_path)
    lines = ["// Generated from %s and %s; do not edit." % (image_path.split("/")[-1], checks_path.split("/")[-1]),
             '#include "FirmwareImage.h"', "", "uint8_t firmware_image[FIRMWARE_IMAGE_SIZE] = {"]
    for start in range(0, len(image), 16):
        lines.append("    " + ", ".join("0x%02X" % b for b in image[start:start + 16]) + ",")
    lines += ["};", "", "const uint16_t firmware_bank_checks[FIRMWARE_BANKS] = {"]
    lines += ["    0x%04X," % c for c in checks]
    lines += ["};", ""]
    with open(target, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
