#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes variants of a sigrok session file for the capture tests: the same
samples in other members, and members or metadata damaged.

usage: session_variants.py SOURCE.sr KIND OUT.sr

  members-N     the logic data re-cut into members of N bytes
  crc           logic-1-2's CRC-32 wrong in both its headers
  cut           logic-1-2's deflate data cut to half its length
  missing       logic-1-2 left out
  unitsize-N    "unitsize=N" in the metadata
  probes-16     "total probes=16" in 1-byte samples
  named-N-U     N channels named, in samples of U bytes
  repeat-N      the logic data N times over (its members' deflated bytes
                copied, not deflated again)
  comment       a comment line in the metadata, which only libsigrok reads
"""
import struct
import sys
import zipfile


def read(path):
    with zipfile.ZipFile(path) as z:
        return [(info, z.read(info)) for info in z.infolist()]


def logic(entries):
    members = [(i, d) for i, d in entries if i.filename.startswith("logic-1-")]
    members.sort(key=lambda e: int(e[0].filename.split("-")[2]))
    return b"".join(d for _, d in members)


def write(path, items):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in items:
            z.writestr(name, data)


def others(entries):
    return [(i.filename, d) for i, d in entries
            if not i.filename.startswith("logic-1-")]


def recut(entries, size):
    data = logic(entries)
    chunks = [data[i:i + size] for i in range(0, len(data), size)]
    return others(entries) + [("logic-1-%d" % (n + 1), c)
                              for n, c in enumerate(chunks)]


def data_start(raw, header_offset):
    name = int.from_bytes(raw[header_offset + 26:header_offset + 28],
                          "little")
    extra = int.from_bytes(raw[header_offset + 28:header_offset + 30],
                           "little")
    return header_offset + 30 + name + extra


def directory_entries(raw):
    """The offsets of the central directory's entries, with their names."""
    at = raw.find(b"PK\x01\x02")
    while at >= 0:
        length = int.from_bytes(raw[at + 28:at + 30], "little")
        yield at, bytes(raw[at + 46:at + 46 + length])
        at = raw.find(b"PK\x01\x02", at + 4)


def damage(path, kind):
    """logic-1-2, the archive's last member, with a wrong CRC-32 or cut."""
    with zipfile.ZipFile(path) as z:
        info = z.getinfo("logic-1-2")
    raw = bytearray(open(path, "rb").read())
    local = info.header_offset
    if kind == "crc":
        wrong = (info.CRC ^ 1).to_bytes(4, "little")
        raw[local + 14:local + 18] = wrong
        for at, name in directory_entries(raw):
            if name == b"logic-1-2":
                raw[at + 16:at + 20] = wrong
    else:
        kept = info.compress_size // 2
        start = data_start(raw, local)
        del raw[start + kept:start + info.compress_size]
        cut = info.compress_size - kept
        raw[local + 18:local + 22] = kept.to_bytes(4, "little")
        for at, name in directory_entries(raw):
            if name == b"logic-1-2":
                raw[at + 20:at + 24] = kept.to_bytes(4, "little")
        end = raw.rfind(b"PK\x05\x06")
        offset = int.from_bytes(raw[end + 16:end + 20], "little") - cut
        raw[end + 16:end + 20] = offset.to_bytes(4, "little")
    open(path, "wb").write(bytes(raw))


def raw_members(path):
    """The logic members' infos and deflated bytes, in their order."""
    raw = open(path, "rb").read()
    with zipfile.ZipFile(path) as z:
        infos = [i for i in z.infolist() if i.filename.startswith("logic-1-")]
    infos.sort(key=lambda i: int(i.filename.split("-")[2]))
    return [(i, raw[data_start(raw, i.header_offset):][:i.compress_size])
            for i in infos]


def repeat(source, times, out):
    """A zip written by hand: the other entries as they are, then the
    members again and again under new names."""
    entries = [(i, d) for i, d in read(source)
               if not i.filename.startswith("logic-1-")]
    members = raw_members(source)
    body, directory = bytearray(), bytearray()

    def add(name, method, crc, packed, size):
        name = name.encode()
        fields = (20, 0, method, 0, 0x21, crc, len(packed), size, len(name))
        directory.extend(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20,
                                     *fields, 0, 0, 0, 0, 0, len(body)))
        directory.extend(name)
        body.extend(struct.pack("<IHHHHHIIIHH", 0x04034b50, *fields, 0))
        body.extend(name)
        body.extend(packed)

    for info, data in entries:
        add(info.filename, 0, zlib_crc(data), data, len(data))
    n = 0
    for _ in range(times):
        for info, packed in members:
            n += 1
            add("logic-1-%d" % n, info.compress_type, info.CRC, packed,
                info.file_size)
    count = len(entries) + n
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, count, count,
                      len(directory), len(body), 0)
    open(out, "wb").write(bytes(body + directory + end))


def zlib_crc(data):
    return zipfile.crc32(data)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, kind, out = sys.argv[1:]
    entries = read(source)
    if kind == "comment":
        write(out, [(i.filename, b"# saved again\n" + d
                     if i.filename == "metadata" else d) for i, d in entries])
    elif kind.startswith("repeat-"):
        repeat(source, int(kind.split("-")[1]), out)
    elif kind.startswith("members-"):
        write(out, recut(entries, int(kind.split("-")[1])))
    elif kind in ("crc", "cut", "missing"):
        items = others(entries) + [(i.filename, d) for i, d in entries
                                   if i.filename.startswith("logic-1-")]
        if kind == "missing":
            items = [(n, d) for n, d in items if n != "logic-1-2"]
        else:
            # logic-1-2 last in the archive, which libsigrok reads by name.
            items.sort(key=lambda e: e[0] == "logic-1-2")
        write(out, items)
        if kind != "missing":
            damage(out, kind)
    elif kind.startswith("named-"):
        count, unit = (int(n) for n in kind.split("-")[1:])
        names = "".join("probe%d=D%d\n" % (n + 1, n) for n in range(8, count))

        def more(d):
            return d.replace(b"total probes=8", b"total probes=%d" % count) \
                .replace(b"unitsize=1", names.encode() + b"unitsize=%d" % unit)
        write(out, [(i.filename, more(d) if i.filename == "metadata" else d)
                    for i, d in entries])
    else:
        key, value = kind.split("-")
        old = {"unitsize": "unitsize=1", "probes": "total probes=8"}[key]
        new = {"unitsize": "unitsize=", "probes": "total probes="}[key] + value
        write(out, [(i.filename, d.replace(old.encode(), new.encode())
                     if i.filename == "metadata" else d) for i, d in entries])


main()
