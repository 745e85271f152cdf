#!/usr/bin/env python3
"""Writes damaged copies of catalog fuzz seeds (the sectors of a medium from
sector 16 on), one damage each: the boot record's catalog pointer, the
validation entry, the default entry's fields, section headers that announce
too many entries or never end, entries whose announced extensions are
missing, images that point at the catalog, the descriptors or past the end.

usage: hostile_catalogs.py <output folder> <seed>..."""
import struct
import sys
from pathlib import Path

SECTOR = 2048
FIRST = 16  # the seed's first sector is the medium's sector 16
POINTER = 1 * SECTOR + 0x47  # the boot record's catalog sector, in the seed


def damages(seed: bytes):
    catalog_lba = struct.unpack_from("<I", seed, POINTER)[0]
    at = (catalog_lba - FIRST) * SECTOR
    if not 0 <= at < len(seed) - SECTOR:
        return []
    sectors = len(seed) // SECTOR + FIRST
    out = []

    def variant(name, change):
        b = bytearray(seed)
        change(b)
        out.append((name, b))

    def put32(offset, value):
        return lambda b: struct.pack_into("<I", b, offset, value & 0xFFFFFFFF)

    def put16(offset, value):
        return lambda b: struct.pack_into("<H", b, offset, value & 0xFFFF)

    def put8(offset, value):
        return lambda b: b.__setitem__(offset, value & 0xFF)

    for name, lba in (("past-end", sectors + 10), ("zero", 0), ("descriptors", 16), ("huge", 0xFFFFFFFF),
                      ("last-sector", sectors - 1)):
        variant(f"catalog-pointer-{name}", put32(POINTER, lba))
    variant("validation-header-id", put8(at, 0x02))
    variant("validation-checksum", put8(at + 4, seed[at + 4] ^ 0xFF))
    variant("validation-key", put8(at + 30, 0x00))
    default = at + 32
    for value in (0x77, 0x00):
        variant(f"default-indicator-{value:02x}", put8(default, value))
    for media in (1, 2, 3, 4, 5, 0x0F):
        variant(f"default-media-{media}", put8(default + 1, media))
    for count in (0, 1, 0xFFFF):
        variant(f"default-count-{count}", put16(default + 6, count))
    for name, lba in (("past-end", sectors + 5), ("zero", 0), ("catalog", catalog_lba), ("last", sectors - 1),
                      ("huge", 0xFFFFFFF0)):
        variant(f"default-lba-{name}", put32(default + 8, lba))
    header = at + 64
    variant("section-count-huge", put16(header + 2, 0xFFFF))
    variant("section-count-zero", put16(header + 2, 0))
    variant("section-never-final", put8(header, 0x90))
    variant("section-unknown-id", put8(header, 0x33))
    variant("section-platform-odd", put8(header + 1, 0x7F))

    def headers_to_the_end(b):
        # Non-final headers with one entry each, on and on, past 32 KiB.
        for offset in range(header, min(len(b) - 64, header + 40 * SECTOR), 64):
            b[offset:offset + 4] = bytes([0x90, 0xEF]) + struct.pack("<H", 1)
            b[offset + 32:offset + 64] = bytes([0x88, 0]) + bytes(4) + struct.pack("<HI", 4, catalog_lba) + bytes(20)
    variant("sections-past-32k", headers_to_the_end)
    entry = header + 32
    variant("entry-extension-missing", put8(entry + 12, 0x20))
    variant("entry-extension-chain", lambda b: (b.__setitem__(entry + 12, 0x20),
                                                b.__setitem__(entry + 32, 0x44), b.__setitem__(entry + 33, 0x20)))
    variant("entry-indicator-bad", put8(entry, 0x12))
    variant("entry-lba-past-end", put32(entry + 8, sectors + 1000))
    variant("entry-count-huge", put16(entry + 6, 0xFFFF))
    variant("entry-media-hard-disk", put8(entry + 1, 4))
    variant("catalog-cut", lambda b: b.__delitem__(slice(at + 40, None)))
    return out


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for source in sys.argv[2:]:
        for name, damaged in damages(Path(source).read_bytes()):
            (folder / f"{Path(source).name}-{name}").write_bytes(damaged)


if __name__ == "__main__":
    main()
