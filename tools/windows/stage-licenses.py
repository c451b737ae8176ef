#!/usr/bin/env python3
"""Stages the license texts of the libraries in pfxpack.exe for the zip.

    stage-licenses.py --deps DEPS --output DIR

For each library of libraries.tsv, DIR/<name>/ gets the license files that
the table names, from the upstream tarball that the build used, and, where
Debian's patches were applied, Debian's debian/copyright (which also
states the license of those patches) as DIR/<name>/debian/copyright.
qtbase's DIR/qtbase/3rdparty/<folder>/ gets the license texts and
qt_attribution.json of each src/3rdparty folder whose code Qt builds in,
the rows of qt-3rdparty.tsv that its configure summary shows built in
(sbomlib.qt_rows_built_in, the rule that make-sbom.py follows). Each part
of the toolchain's runtime that is linked in (sbomlib.MINGW_RUNTIME) gets
DIR/<name>/debian/copyright: the copyright file of the Debian package that
installed it, which holds its licenses (the GPL's text, which it names, is
pfxpack's own LICENSE).
"""
import argparse
import os
import sys

from sbomlib import (LIBRARIES_TABLE, MINGW_RUNTIME, QT, QT_3RDPARTY_TABLE, QT_LICENSE_FILE,
                     debian_members, dpkg_copyright, qt_rows_built_in, read_record, read_table, read_text, sources_folder,
                     summary_lines, tar_members)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deps", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    bom = os.path.join(args.deps, "bom")
    sources = sources_folder(args.deps)
    record = read_record(os.path.join(bom, "sources"))
    summary = summary_lines(read_text(os.path.join(bom, f"{QT}-config.summary")))
    qt_folders = {row["folder"] for row in qt_rows_built_in(summary, read_table(QT_3RDPARTY_TABLE))}

    for row in read_table(LIBRARIES_TABLE):
        name = row["name"]
        wanted = set(row["license_files"].split(","))

        def take(path):
            if path in wanted:
                return True
            if name != QT or not path.startswith("src/3rdparty/"):
                return False
            folder, _, rest = path.removeprefix("src/3rdparty/").partition("/")
            return folder in qt_folders and QT_LICENSE_FILE.fullmatch(rest) is not None

        orig = record[name + "_orig"]
        found = tar_members(os.path.join(sources, orig), take)
        if name == QT:
            wanted |= {f"src/3rdparty/{folder}/qt_attribution.json" for folder in qt_folders}
        missing = wanted - set(found)
        if missing:
            sys.exit(f"stage-licenses: {orig} holds no {', '.join(sorted(missing))}")
        for path, data in found.items():
            write(os.path.join(args.output, name, path.removeprefix("src/")), data)
        if record[name + "_debian"]:
            copyright_text = debian_members(os.path.join(sources, record[name + "_debian"]),
                                            {"debian/copyright"}).get("debian/copyright")
            if copyright_text is None:
                sys.exit(f"stage-licenses: {record[name + '_debian']} holds no debian/copyright")
            write(os.path.join(args.output, name, "debian", "copyright"), copyright_text)

    for part in MINGW_RUNTIME:
        with open(dpkg_copyright(part["binary"]), "rb") as f:
            write(os.path.join(args.output, part["name"], "debian", "copyright"), f.read())


if __name__ == "__main__":
    main()
