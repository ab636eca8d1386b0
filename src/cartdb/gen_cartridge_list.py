#!/usr/bin/env python3
"""Turns resources/n64-cartridges.tsv into the C++ table cartridge_list."""
import csv
import sys

COLUMNS = ["romSize", "crc1", "crc2", "imageCheck", "gameCode", "title", "ramType",
           "ramSize", "chipNote", "year", "publisher", "altName", "serial", "md5", "sha1"]


def c_string(text):
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= byte < 127 and ch != "?":
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def game_code_value(code):
    if not code:
        return 0
    if len(code) != 4:
        raise ValueError("game code %r is not 4 characters" % code)
    return int.from_bytes(code.encode("ascii"), "big")


def digest(text, length):
    if text and (len(text) != length or any(c not in "0123456789ABCDEF" for c in text)):
        raise ValueError("digest %r is not %d upper-case hex digits" % (text, length))
    return c_string(text)


def main(source, target):
    with open(source, encoding="utf-8", newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    if not rows or list(rows[0].keys()) != COLUMNS:
        sys.exit("%s: unexpected columns %s" % (source, list(rows[0].keys()) if rows else []))
    lines = ["// Generated from resources/n64-cartridges.tsv; do not edit.",
             '#include "CartridgeList.h"', "", "const CartridgeRecord cartridge_list[] = {"]
    for row in rows:
        lines.append("    {%su, 0x%sU, 0x%sU, 0x%sU, 0x%08XU, %s, %d, %d, %s, %s, %s, %s, %s, %s, %s}," % (
            int(row["romSize"]), row["crc1"], row["crc2"], row["imageCheck"],
            game_code_value(row["gameCode"]), c_string(row["title"]), int(row["ramType"]),
            int(row["ramSize"]), c_string(row["chipNote"]), c_string(row["year"]),
            c_string(row["publisher"]), c_string(row["altName"]), c_string(row["serial"]),
            digest(row["md5"], 32), digest(row["sha1"], 40)))
    lines += ["};", "", "const size_t cartridge_count = %d;" % len(rows), ""]
    with open(target, "w", encoding="ascii") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
