#!/usr/bin/env python3
"""Makes a package hold nothing of the account and the umask that built it.

cpack writes the builder's user and group into every member of a tar.gz (ids and names) and of a
ZIP (the "ux" extra field), and the ar members of a Debian package carry the modes the builder's
umask gave the files cpack made for them. Run on each package as cpack makes it: every member
belongs to root (0, "root"), and each ar member is rw-r--r--, as a build by root with umask 022
writes them. The fields are rewritten in place; nothing else of the package changes.

    neutral-owner.py PACKAGE...
"""

import gzip
import io
import struct
import sys
import tarfile

def root_owned_tar(data):
    """The tar with each member owned by root; names, modes, times and contents kept, in their
    order."""
    neutral = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(data)) as source, \
            tarfile.open(fileobj=neutral, mode="w", format=tarfile.PAX_FORMAT) as target:
        for member in source.getmembers():
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            member.pax_headers = {}  # which may hold the builder's ids or names
            target.addfile(member, source.extractfile(member) if member.isfile() else None)
    return neutral.getvalue()


def zip_headers(archive):
    """(offset of the header, offset of its length fields, size of its fixed part) of each
    central and local header, found through the central directory."""
    end = archive.rindex(b"PK\5\6")
    count, _, start = struct.unpack_from("<HII", archive, end + 10)
    for _ in range(count):
        yield start, start + 28, 46
        local, = struct.unpack_from("<I", archive, start + 42)
        yield local, local + 26, 30
        names, extra, comment = struct.unpack_from("<HHH", archive, start + 28)
        start += 46 + names + extra + comment


def root_owned_zip(archive):
    """Each header's "ux" field (version 1: the user's id, then the group's) with both 0."""
    archive = bytearray(archive)
    for header, lengths, fixed in zip_headers(archive):
        names, extra = struct.unpack_from("<HH", archive, lengths)
        field = header + fixed + names
        end = field + extra
        while field + 4 <= end:
            tag, size = struct.unpack_from("<HH", archive, field)
            if tag == 0x7875 and archive[field + 4] == 1:
                at = field + 5
                for _ in ("uid", "gid"):
                    length = archive[at]
                    archive[at + 1:at + 1 + length] = bytes(length)
                    at += 1 + length
            field += 4 + size
    return bytes(archive)


def rw_r_r_ar(archive):
    """Each ar member's mode rw-r--r--."""
    archive = bytearray(archive)
    header = 8  # after "!<arch>\n"
    while header + 60 <= len(archive):
        archive[header + 40:header + 48] = b"100644  "
        size = int(archive[header + 48:header + 58].strip())
        header += 60 + size + size % 2
    return bytes(archive)


def neutral(path):
    with open(path, "rb") as package:
        data = package.read()
    if path.endswith(".tar.gz"):
        # No name and no time in the gzip header: the same bytes for the same tar.
        data = gzip.compress(root_owned_tar(gzip.decompress(data)), compresslevel=9, mtime=0)
    elif path.endswith(".zip"):
        data = root_owned_zip(data)
    elif path.endswith(".deb"):
        data = rw_r_r_ar(data)
    with open(path, "wb") as package:
        package.write(data)


if __name__ == "__main__":
    for argument in sys.argv[1:]:
        neutral(argument)
