#!/usr/bin/env python3
"""Writes a count table (CODIGO C20, LOJA C4, ESTOQUE N6) of N records for the benchmarks.

usage: make_count_table.py FILE N
Records get codes and stores in a scrambled order, so that sorting them has work to do.
"""
import struct
import sys

FIELDS = [(b"CODIGO", b"C", 20, 0), (b"LOJA", b"C", 4, 0), (b"ESTOQUE", b"N", 6, 0)]
RECORD_LENGTH = 1 + sum(f[2] for f in FIELDS)
HEADER_LENGTH = 32 + 32 * len(FIELDS) + 1


def header(count):
    out = bytearray(struct.pack("<BBBBIHH20x", 0x03, 26, 1, 5, count, HEADER_LENGTH,
                                RECORD_LENGTH))
    for name, kind, length, decimals in FIELDS:
        out += name.ljust(11, b"\0") + kind + b"\0" * 4 + bytes([length, decimals]) + b"\0" * 14
    out += b"\x0d"
    return bytes(out)


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    with open(path, "wb") as f:
        f.write(header(count))
        chunk = []
        for i in range(count):
            code = (i * 7919) % 1000003
            chunk.append(b" %-20s%-4s%6d" % (b"%013d" % code, b"%02d" % (code % 37), i % 1000))
            if len(chunk) == 65536:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk))
        f.write(b"\x1a")


if __name__ == "__main__":
    main()
