#!/usr/bin/env python3
"""Writes damaged copies of sound images, one damage each, as fuzz seeds:
names and records that run past their record or block, listings without
their "." record, Rock Ridge entries (NM, SL, CE, TF) that run past their
area, continuation areas outside their block or in a loop, Joliet names
past their record; UDF file identifiers and file entries whose lengths run
past their descriptor or block, with their tags' checksums and CRCs made
good again so that libudfread reads on.

usage: hostile_seeds.py <output folder> <image>..."""
import sys
from pathlib import Path

BLOCK = 2048


def le32(b, at):
    return int.from_bytes(b[at:at + 4], "little")


def put_both32(b, at, value):
    b[at:at + 4] = value.to_bytes(4, "little")
    b[at + 4:at + 8] = value.to_bytes(4, "big")


def records(image):
    """(record offset, tree is Joliet, is a directory listing's first record) of every tree."""
    found = []
    for n in range(16, 48):
        vd = n * BLOCK
        if vd + BLOCK > len(image) or image[vd + 1:vd + 6] != b"CD001" or image[vd] == 255:
            break
        if image[vd] not in (1, 2):
            continue
        pending, seen = [(le32(image, vd + 158), le32(image, vd + 166))], set()
        while pending:
            lba, size = pending.pop()
            if lba in seen or (lba + 1) * BLOCK > len(image):
                continue
            seen.add(lba)
            for block in range(lba, lba + (size + BLOCK - 1) // BLOCK):
                pos, index = 0, 0
                while pos < BLOCK and block * BLOCK + pos < len(image) and image[block * BLOCK + pos]:
                    at = block * BLOCK + pos
                    length = image[at]
                    if length < 34 or pos + length > BLOCK:
                        break
                    found.append((at, image[vd] == 2, pos == 0 and block == lba))
                    if image[at + 25] & 2 and index >= 2:
                        pending.append((le32(image, at + 2), le32(image, at + 10)))
                    pos += length
                    index += 1
    return found


def entries(image, record):
    """(offset, signature, area end) of the System Use entries of a record and of its continuation areas."""
    name = image[record + 32]
    at, end = record + 33 + name + (1 - name % 2), record + image[record]
    out, hops = [], 0
    while hops < 4:
        continued = None
        while at + 4 <= end and image[at + 2] >= 4 and at + image[at + 2] <= end:
            out.append((at, bytes(image[at:at + 2]), end))
            if image[at:at + 2] == b"CE":
                continued = (le32(image, at + 4), le32(image, at + 12), le32(image, at + 20))
            at += image[at + 2]
        if not continued or (continued[0] + 1) * BLOCK > len(image):
            break
        at, end = continued[0] * BLOCK + continued[1], continued[0] * BLOCK + continued[1] + continued[2]
        hops += 1
    return out


def continue_at(b, at, lba, offset, length):
    """The CE entry at `at` continues at lba, offset and length."""
    put_both32(b, at + 4, lba)
    put_both32(b, at + 12, offset)
    put_both32(b, at + 20, length)


def damages(image):
    """(name, damaged copy) pairs."""
    recs = records(image)

    def picks(items):
        return items[:2] + items[len(items) // 2:len(items) // 2 + 1] + items[-1:]

    out = []

    def variant(name, change, *args):
        b = bytearray(image)
        change(b, *args)
        out.append((name, b))

    plain = [r for r in recs if not r[2]]
    for at, joliet, _ in picks(plain):
        tree = "joliet" if joliet else "iso"
        variant(f"{tree}-name-past-record-{at}", lambda b, at: b.__setitem__(at + 32, 255), at)
        variant(f"{tree}-record-past-block-{at}", lambda b, at: b.__setitem__(at, 255), at)
        variant(f"{tree}-record-short-{at}", lambda b, at: b.__setitem__(at, 20), at)
    firsts = [r for r in recs if r[2]]
    for at, joliet, _ in picks(firsts):
        tree = "joliet" if joliet else "iso"

        def no_dot(b, at):
            b[at] = 0
            put_both32(b, at + 10, 256 * BLOCK)
        variant(f"{tree}-listing-without-dot-{at}", no_dot, at)
        variant(f"{tree}-dot-size-huge-{at}", lambda b, at: put_both32(b, at + 10, 0x7FFFF800), at)
    suspended = [(r, e) for r, j, _ in recs if not j for e in entries(image, r)]
    for kind in (b"NM", b"SL", b"CE", b"TF", b"PX", b"ER", b"SP", b"RE", b"CL", b"PL", b"ZF"):
        chosen = picks([e for _, e in suspended if e[1] == kind])
        for at, sig, end in chosen:
            k = sig.decode()
            past = min(255, end - at + 40)
            variant(f"rr-{k}-past-area-{at}", lambda b, at, past: b.__setitem__(at + 2, past), at, past)
            variant(f"rr-{k}-too-short-{at}", lambda b, at: b.__setitem__(at + 2, 4), at)
            if kind == b"SL":
                variant(f"rr-SL-component-past-entry-{at}", lambda b, at: b.__setitem__(at + 6, 250), at)
            if kind == b"CE":
                lba = le32(image, at + 4)
                variant(f"rr-CE-area-past-block-{at}", continue_at, at, lba, 2040, 200)
                variant(f"rr-CE-outside-image-{at}", continue_at, at, 0x00FFFFF0, 0, 100)
                variant(f"rr-CE-loop-{at}", continue_at, at, at // BLOCK, 0, BLOCK)
            if kind == b"TF":
                variant(f"rr-TF-claims-all-times-{at}", lambda b, at: b.__setitem__(at + 4, 0xFF), at)
            if kind == b"NM":
                variant(f"rr-NM-continued-forever-{at}", lambda b, at: b.__setitem__(at + 4, 1), at)
    return out


# UDF descriptor tags: 257 a file identifier, 261 a file entry, 266 an extended one.
UDF_FID, UDF_FE, UDF_EFE = 257, 261, 266


def crc_itu(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def udf_tags(image):
    """(offset, identifier) of every descriptor tag whose checksum adds up."""
    found = []
    for at in range(0, len(image) - 16, 4):
        tag, version = int.from_bytes(image[at:at + 2], "little"), int.from_bytes(image[at + 2:at + 4], "little")
        if tag in (UDF_FID, UDF_FE, UDF_EFE) and version in (2, 3) and image[at + 5] == 0 and \
                (sum(image[at:at + 4]) + sum(image[at + 5:at + 16])) & 0xFF == image[at + 4]:
            found.append((at, tag))
    return found


def retag(b, at):
    """Makes the tag at `at` add up again: the CRC over its body, then the checksum."""
    length = int.from_bytes(b[at + 10:at + 12], "little")
    b[at + 8:at + 10] = crc_itu(b[at + 16:at + 16 + length]).to_bytes(2, "little")
    b[at + 4] = (sum(b[at:at + 4]) + sum(b[at + 5:at + 16])) & 0xFF


def udf_damages(image):
    out = []

    def variant(name, at, field, size, value):
        b = bytearray(image)
        b[at + field:at + field + size] = (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")
        retag(b, at)
        out.append((name, b))

    tags = udf_tags(image)
    for kind, fields in ((UDF_FID, [("name-length", 19, 1, 255), ("use-length", 36, 2, 0xFFFF),
                                    ("icb-past-end", 24, 4, 0x00FFFFF0)]),
                         (UDF_FE, [("ea-length", 168, 4, 0xFFFFFFF0), ("ad-length", 172, 4, 0xFFFFFFF0),
                                   ("ad-length-past-block", 172, 4, 4000), ("size-huge", 56, 8, 1 << 62),
                                   ("ad-kind", 18, 2, 3)]),
                         (UDF_EFE, [("ea-length", 208, 4, 0xFFFFFFF0), ("ad-length", 212, 4, 0xFFFFFFF0)])):
        chosen = [at for at, tag in tags if tag == kind]
        for at in chosen[:2] + chosen[len(chosen) // 2:len(chosen) // 2 + 1] + chosen[-1:]:
            for name, field, size, value in fields:
                variant(f"udf-{kind}-{name}-{at}", at, field, size, value)
    return out


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for source in sys.argv[2:]:
        image = Path(source).read_bytes()
        for name, damaged in damages(image) + udf_damages(image):
            (folder / f"{Path(source).stem}-{name}").write_bytes(damaged)


if __name__ == "__main__":
    main()
