"""Writes a hostile copy of a bundle: its entries as they are, plus (or in
place of one) the entry a case names.  Only tar headers and bytes are
written: a device entry is a header, never a node.

    hostile_bundle.py BUNDLE OUT CASE
"""
import hashlib
import io
import sys
import tarfile

source, out, case = sys.argv[1:4]
with tarfile.open(source, "r:gz") as bundle:
    entries = [(info, bundle.extractfile(info).read()) for info in bundle.getmembers()]


def header(name, kind=tarfile.REGTYPE, size=0):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.size = size
    return info


some_digest = hashlib.sha256(b"not in the bundle").hexdigest()
with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as hostile:
    for info, data in entries:
        if case == "digest_mismatch" and info.name.startswith("file/"):
            data = data + b"c 1 2 3 0\n"
            info.size = len(data)
        hostile.addfile(info, io.BytesIO(data))
    if case == "symlink":
        link = header("file/" + some_digest, tarfile.SYMTYPE)
        link.linkname = "/etc/passwd"
        hostile.addfile(link)
    elif case == "device":
        device = header("file/" + some_digest, tarfile.CHRTYPE)
        device.devmajor, device.devminor = 1, 3
        hostile.addfile(device)
    elif case in ("dot_dot", "absolute"):
        name = "../x" if case == "dot_dot" else "/tmp/x"
        hostile.addfile(header(name, size=1), io.BytesIO(b"x"))
    elif case == "oversized":
        # Only the header: it claims more than the cap allows.
        hostile.fileobj.write(header("file/" + some_digest, size=1 << 40).tobuf(tarfile.PAX_FORMAT))
