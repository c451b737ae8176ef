#!/usr/bin/env python3
"""Checks pfxpack.spdx.json against the build it describes.

    check-sbom.py SPDX_JSON EXE DEPS

Every version and hash in the document is compared with a source that the
document was not made from: the headers installed with the built OpenSSL
and Qt, the version texts inside pfxpack.exe, the source tarballs in the
cache (hashed again, and read for the versions of the code Qt builds in),
Debian's patch series inside its .debian.tar, and dpkg for the toolchain.
Exits 1 and names each mismatch.
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile

failures = []


def fail(text):
    failures.append(text)


def expect(what, got, wanted):
    if got != wanted:
        fail(f"{what}: the document says {got!r}, the build used {wanted!r}")


def define(text, macro):
    match = re.search(r"#\s*define\s+" + macro + r'\s+"([^"]+)"', text)
    return match.group(1) if match else None


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def dpkg_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                          capture_output=True, text=True).stdout.strip()


def tar_member(tarball, suffix):
    """The text of the one member of TARBALL whose path ends in SUFFIX."""
    with tarfile.open(tarball) as archive:
        for member in archive:
            if member.name.endswith(suffix) and member.isfile():
                return archive.extractfile(member).read().decode("utf-8", "replace")
    return None


def main():
    spdx_path, exe_path, deps = sys.argv[1:4]
    with open(spdx_path) as f:
        doc = json.load(f)
    with open(exe_path, "rb") as f:
        exe = f.read()
    sources = os.path.join(os.path.dirname(deps.rstrip("/")), "sources")
    record = {}
    with open(os.path.join(deps, "bom", "sources")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            record[key] = value

    # The document's own shape.
    expect("spdxVersion", doc.get("spdxVersion"), "SPDX-2.3")
    packages = {p["name"]: p for p in doc["packages"]}
    ids = [p["SPDXID"] for p in doc["packages"]] + [f["SPDXID"] for f in doc["files"]]
    if len(ids) != len(set(ids)):
        fail("two elements share an SPDXID")
    known = set(ids) | {"SPDXRef-DOCUMENT"}
    for r in doc["relationships"]:
        for side in ("spdxElementId", "relatedSpdxElement"):
            if r[side] not in known:
                fail(f"relationship names an unknown element {r[side]}")
    for p in doc["packages"]:
        for field in ("versionInfo", "licenseDeclared", "downloadLocation"):
            if not p.get(field):
                fail(f"package {p['name']} has no {field}")
    links = {r["relatedSpdxElement"] for r in doc["relationships"]
             if r["relationshipType"] == "STATIC_LINK"}
    exe_entry = doc["files"][0]
    expect("pfxpack.exe's SHA-256",
           next(c["checksumValue"] for c in exe_entry["checksums"] if c["algorithm"] == "SHA256"),
           sha256(exe_path))

    # OpenSSL and Qt: the version their installed headers give, found in
    # the program's own bytes as well.
    with open(os.path.join(deps, "openssl/include/openssl/opensslv.h")) as f:
        openssl_version = define(f.read(), "OPENSSL_VERSION_STR")
    with open(os.path.join(deps, "qt/include/QtCore/qconfig.h")) as f:
        qt_version = define(f.read(), "QT_VERSION_STR")
    expect("OpenSSL's version", packages["openssl"]["versionInfo"], openssl_version)
    expect("Qt's version", packages["qtbase"]["versionInfo"], qt_version)
    if f"OpenSSL {openssl_version} ".encode() not in exe:
        fail(f"pfxpack.exe does not contain the text OpenSSL {openssl_version}")
    for name in ("openssl", "qtbase"):
        if packages[name]["SPDXID"] not in links:
            fail(f"{name} is not statically linked into pfxpack.exe in the document")

    # Debian's versions and the source files, hashed again.
    for name, key, source in (("openssl", "openssl", "openssl"),
                              ("qtbase", "qtbase", "qtbase-opensource-src")):
        expect(f"{name}'s Debian version", packages[name]["comment"],
               f"Debian version {record[key + '_version']}")
        used = {record[key + "_orig"]} | ({record[key + "_debian"]} if record[key + "_debian"] else set())
        generated_from = {r["relatedSpdxElement"] for r in doc["relationships"]
                          if r["spdxElementId"] == packages[name]["SPDXID"]
                          and r["relationshipType"] == "GENERATED_FROM"}
        files = [p for p in doc["packages"] if p["SPDXID"] in generated_from]
        expect(f"{name}'s source files", sorted(p["packageFileName"] for p in files), sorted(used))
        for p in files:
            expect(f"SHA-256 of {p['packageFileName']}", p["checksums"][0]["checksumValue"],
                   sha256(os.path.join(sources, p["packageFileName"])))
        info = packages[name]["sourceInfo"]
        if record[key + "_debian"]:
            series = tar_member(os.path.join(sources, record[key + "_debian"]),
                                "debian/patches/series")
            wanted = [line.split()[0] for line in series.splitlines()
                      if line.strip() and not line.startswith("#")]
            listed = info.split("): ", 1)[1].rstrip(".").split(", ") if "): " in info else []
            expect(f"{name}'s patches", listed, wanted)
        elif "alone" not in info:
            fail(f"{name} is built without Debian's patches, but the document does not say so")

    # The code Qt builds in: the version its own header in the upstream
    # tarball gives.
    qt_tar = os.path.join(sources, record["qtbase_orig"])
    headers = {
        "Data Compression Library (zlib)": ("src/3rdparty/zlib/src/zlib.h", "ZLIB_VERSION"),
        "libpng": ("src/3rdparty/libpng/png.h", "PNG_LIBPNG_VER_STRING"),
        "HarfBuzz-NG": ("src/3rdparty/harfbuzz-ng/src/hb-version.h", "HB_VERSION_STRING"),
    }
    for name, (path, macro) in headers.items():
        if name not in packages:
            fail(f"no package {name}")
            continue
        expect(f"{name}'s version", packages[name]["versionInfo"], define(tar_member(qt_tar, path), macro))
    pcre = next((p for n, p in packages.items() if n.startswith("PCRE2")), None)
    if pcre is None:
        fail("no package PCRE2")
    else:
        text = tar_member(qt_tar, "src/3rdparty/pcre2/src/pcre2.h")
        version = (re.search(r"#define\s+PCRE2_MAJOR\s+(\d+)", text).group(1) + "." +
                   re.search(r"#define\s+PCRE2_MINOR\s+(\d+)", text).group(1))
        expect("PCRE2's version", pcre["versionInfo"], version)

    # The toolchain's runtime, as dpkg knows it now.
    for name, package in (("mingw-w64-runtime", "mingw-w64-x86-64-dev"),
                          ("winpthreads", "mingw-w64-x86-64-dev"),
                          ("libgcc", "gcc-mingw-w64-x86-64-posix"),
                          ("libstdc++", "g++-mingw-w64-x86-64-posix")):
        if name not in packages:
            fail(f"no package {name}")
            continue
        expect(f"{name}'s Debian version", packages[name]["comment"],
               f"Debian version {dpkg_version(package)}")
        if packages[name]["SPDXID"] not in links:
            fail(f"{name} is not statically linked into pfxpack.exe in the document")

    if failures:
        for text in failures:
            print("FAIL:", text, file=sys.stderr)
        sys.exit(1)
    print(f"bill of materials checked: {len(doc['packages'])} packages, "
          f"OpenSSL {openssl_version}, Qt {qt_version}")


if __name__ == "__main__":
    main()
