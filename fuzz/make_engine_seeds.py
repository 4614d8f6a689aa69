#!/usr/bin/env python3
"""Writes the engine fuzzer's seed corpus from real databases built by
camwarn build: usage make_engine_seeds.py OUT_DIR DB...

Each seed is a 2-byte little-endian length, the database bytes, then a
script of calls (see engine_fuzzer.cpp for the opcodes)."""
import struct
import sys

OPEN, OPEN_OTHER, VERIFY, STAMP, KINDS, UPDATE, DRIVE, CLOSE, UPDATE_NULL, CHANGE = range(10)
RAW_PATH = 11
TRUNCATE, GROW, OVERWRITE, RENAME, DELETE, NEWFILE = range(6)


def drive(k, dx, dy, speed=60, steps=60, flags=0, heading=0):
    return bytes([DRIVE]) + struct.pack('<HbbBBBHii', k, dx, dy, speed, steps - 2, flags, heading, 0, 0)


def change(how, *operands):
    return bytes([CHANGE, how]) + b''.join(operands)


def seed(db, script):
    return struct.pack('<H', len(db)) + db + script


def records(db):
    return struct.unpack_from('<I', db, 20)[0]


def scripts(db):
    n = records(db)
    past_all = b''.join(drive(k, 0, -60) for k in range(n))
    yield bytes([OPEN, VERIFY, STAMP]) + past_all + bytes([CLOSE])
    yield bytes([OPEN, KINDS, 2, 2]) + past_all + bytes([KINDS, 0, 255]) + drive(0, -40, 40, 130, 40)
    yield (bytes([OPEN]) + drive(0, 0, -60) + change(TRUNCATE, struct.pack('<H', len(db) // 2)) + drive(n - 1, 0, -60) +
           bytes([VERIFY]) + change(GROW, bytes([12]), db[-12:]) + drive(n // 2, 0, 60) +
           change(RENAME, struct.pack('<H', len(db) + 30)) + drive(0, 0, -60) + change(DELETE) + drive(1, 0, -60) +
           bytes([VERIFY, CLOSE, OPEN]) + change(NEWFILE, struct.pack('<H', 40), db[:40]) + bytes([CLOSE, OPEN, STAMP]))
    yield (bytes([OPEN_OTHER, 2, OPEN, CLOSE, OPEN_OTHER, 0, OPEN, UPDATE]) + struct.pack('<BBHii', 1, 50, 0, 0, 0) +
           bytes([UPDATE_NULL, CLOSE, VERIFY, STAMP]) + drive(0, 0, -60))
    yield bytes([OPEN]) + change(OVERWRITE, struct.pack('<HB', 20, 3), b'\xff\xff\xff\xff') + drive(0, 0, -60) + bytes([VERIFY])


def main():
    out = sys.argv[1]
    for path in sys.argv[2:]:
        db = open(path, 'rb').read()
        name = path.rsplit('/', 1)[-1].split('.')[0]
        for i, script in enumerate(scripts(db)):
            open(f'{out}/{name}-{i}', 'wb').write(seed(db, script))
    # Hostile headers: a count far beyond the file, offsets past its end.
    db = bytearray(open(sys.argv[2], 'rb').read())
    db[20:24] = struct.pack('<I', 0xFFFFFFFF)
    open(f'{out}/huge-count', 'wb').write(seed(bytes(db), bytes([OPEN, VERIFY]) + drive(0, 0, -60)))
    # Paths: not ASCII, an unpaired surrogate, nothing at all.
    def raw(text):
        units = list(struct.unpack(f'<{len(text.encode("utf-16-le")) // 2}H', text.encode('utf-16-le')))
        return bytes([RAW_PATH, len(units)]) + struct.pack(f'<{len(units)}H', *units)
    paths = raw('/nonexistent/caméra-データ') + bytes([RAW_PATH, 2]) + struct.pack('<HH', 0xD800, 0x41) + bytes([RAW_PATH, 0])
    open(f'{out}/raw-paths', 'wb').write(seed(bytes(db), paths + bytes([OPEN, STAMP])))
    db[24:32] = struct.pack('<II', 0x7FFFFFF0, 0xFFFFFFF0)
    open(f'{out}/offsets-past-end', 'wb').write(seed(bytes(db), bytes([OPEN, VERIFY]) + drive(0, 0, -60)))


main()
