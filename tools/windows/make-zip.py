#!/usr/bin/env python3
"""Writes a zip of one folder that is the same bytes on every run.

    make-zip.py STAGE NAME OUTPUT

zips STAGE/NAME as NAME/... into OUTPUT: entries sorted by name, folders
before their contents, every entry with the time of SOURCE_DATE_EPOCH (the
commit's; zip times start in 1980 and have two-second steps), Unix mode
0644 for files and 0755 for folders whatever the checkout's umask, and
deflate at level 9.
"""
import os
import sys
import time
import zipfile


def main():
    stage, name, output = sys.argv[1:4]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    root = os.path.join(stage, name)
    paths = []
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, stage).replace(os.sep, "/")
        paths.append((rel + "/", None))
        paths.extend((rel + "/" + f, os.path.join(folder, f)) for f in files)
    paths.sort(key=lambda p: p[0])
    with zipfile.ZipFile(output, "w") as archive:
        for arcname, source in paths:
            info = zipfile.ZipInfo(arcname, date_time=stamp)
            info.create_system = 3
            if source is None:
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(source, "rb") as f:
                    archive.writestr(info, f.read(), compresslevel=9)


if __name__ == "__main__":
    main()
