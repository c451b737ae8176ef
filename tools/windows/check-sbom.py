#!/usr/bin/env python3
"""Checks pfxpack.spdx.json against the build it describes.

    check-sbom.py SPDX_JSON EXE DEPS

Every version and hash in the document is compared with a source that the
document was not made from: the headers installed with the built OpenSSL
and Qt, the version texts inside pfxpack.exe, the source tarballs in the
cache (hashed again, and read for the versions of the code Qt builds in),
Debian's patch series and patches inside its .debian.tar, the license
texts staged beside SPDX_JSON (every one must belong to a package), and
dpkg for the toolchain. The facts are read from the document's fields and
relationships, never from its prose. Exits 1 and names each mismatch.
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile
import urllib.parse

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


def tar_member(tarball, suffix, binary=False):
    """The text (or bytes) of the first member of TARBALL whose path is
    SUFFIX or ends in /SUFFIX, or None."""
    with tarfile.open(tarball) as archive:
        for member in archive:
            if (member.name == suffix or member.name.endswith("/" + suffix)) and member.isfile():
                data = archive.extractfile(member).read()
                return data if binary else data.decode("utf-8", "replace")
    return None


def read_table(path):
    """The rows of qt-3rdparty.tsv, "-" read as None."""
    columns, rows = None, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("# id\t"):
                columns = line[2:].split("\t")
            elif line and not line.startswith("#"):
                rows.append({c: (None if v == "-" else v)
                             for c, v in zip(columns, line.split("\t"))})
    return rows


def version_in(text, macro):
    """The version MACRO gives in a header's TEXT; "A.B" joins two numbers."""
    parts = []
    for name in macro.split("."):
        match = re.search(r"#\s*define\s+" + name + r'\s+(?:"([^"]+)"|(\d+)\b)', text)
        if not match:
            return None
        parts.append(match.group(1) or match.group(2))
    return ".".join(parts)


def purls(package):
    return [r["referenceLocator"] for r in package.get("externalRefs", [])
            if r["referenceType"] == "purl"]


def qt_part_id(entry_id):
    """The SPDXID of the package of one qt_attribution.json entry."""
    return "SPDXRef-Package-qtbase-3rdparty-" + re.sub(r"[^A-Za-z0-9.-]+", "-", entry_id)


def checksum(element, algorithm):
    return next((c["checksumValue"] for c in element.get("checksums", [])
                 if c["algorithm"] == algorithm), None)


def check_debian_source(doc, relationships, sources, bom, record, name, key, source_name):
    """A package built from a Debian source package: the files it was made
    from, the identity it claims, and Debian's patches applied to it."""
    packages = {p["SPDXID"]: p for p in doc["packages"]}
    files = {f["SPDXID"]: f for f in doc["files"]}
    main = next(p for p in doc["packages"] if p["name"] == name)
    debian_version = record[key + "_version"]
    debian = record[key + "_debian"]
    used = {record[key + "_orig"]} | ({debian} if debian else set())
    source_files = [packages[b] for a, kind, b in relationships
                    if a == main["SPDXID"] and kind == "GENERATED_FROM" and b in packages]
    expect(f"{name}'s source files", sorted(p.get("packageFileName") for p in source_files),
           sorted(used))
    for p in source_files:
        expect(f"SHA-256 of {p['packageFileName']}", checksum(p, "SHA256"),
               sha256(os.path.join(sources, p["packageFileName"])))
        expect(f"Debian version of {p['packageFileName']}", p["versionInfo"], debian_version)

    # Debian's package URL names Debian's patched source; the upstream
    # tarball alone is named by an upstream package URL.
    deb = [u for u in purls(main) if u.startswith("pkg:deb/")]
    if debian:
        expect(f"{name}'s package URL", deb,
               [f"pkg:deb/debian/{source_name}@{urllib.parse.quote(debian_version, safe='')}"
                "?arch=source&distro=debian-12"])
    else:
        if deb:
            fail(f"{name} is built from its upstream tarball alone, but the document names "
                 f"Debian's build: {deb[0]}")
        upstream = [u for u in purls(main) if re.match(r"pkg:(generic|github)/", u)]
        expect(f"{name}'s upstream package URL", [u.rsplit("@", 1)[-1] for u in upstream],
               [main["versionInfo"]])

    # The patches applied, in order: Debian's series from its .debian.tar,
    # less those that build-deps.sh recorded as skipped.
    applied = [files[a] for a, kind, b in relationships
               if kind == "PATCH_APPLIED" and b == main["SPDXID"] and a in files]
    names = [f["fileName"].removeprefix("./debian/patches/") for f in applied]
    if not debian:
        expect(f"{name}'s applied patches", names, [])
        return
    tarball = os.path.join(sources, debian)
    series = tar_member(tarball, "debian/patches/series") or ""
    with open(os.path.join(bom, key + "-patches")) as f:
        skipped = {line.split(" skipped: ")[0] for line in f if " skipped: " in line}
    expect(f"{name}'s applied patches", names,
           [line.split()[0] for line in series.splitlines()
            if line.strip() and not line.startswith("#") and line.split()[0] not in skipped])
    for patch in applied:
        member = tar_member(tarball, patch["fileName"].removeprefix("./"), binary=True)
        expect(f"SHA-256 of {patch['fileName']}", checksum(patch, "SHA256"),
               hashlib.sha256(member or b"").hexdigest())


def check_licenses(doc, relationships, licenses):
    """Every license text staged for the zip belongs to a package of the
    document, and every part of Qt in the document has its texts there."""
    by_id = {p["SPDXID"]: p for p in doc["packages"]}
    names = {p["name"] for p in doc["packages"]}
    qt_parts = {b for a, kind, b in relationships
                if kind == "CONTAINS" and by_id.get(a, {}).get("name") == "qtbase"}
    shipped = set()
    for folder, _, entries in os.walk(licenses):
        for entry in entries:
            relative = os.path.relpath(os.path.join(folder, entry), licenses)
            top, _, rest = relative.partition(os.sep)
            part = rest.split(os.sep)
            if top in ("openssl", "qt") and len(part) == 1:
                owner = "openssl" if top == "openssl" else "qtbase"
                if owner not in names:
                    fail(f"licenses/{relative} belongs to no package ({owner} is not in it)")
            elif top == "qt" and part[0] == "3rdparty" and len(part) == 3:
                attribution = os.path.join(licenses, "qt", "3rdparty", part[1],
                                           "qt_attribution.json")
                if not os.path.exists(attribution):
                    fail(f"licenses/{relative}: no qt_attribution.json says whose it is")
                    continue
                with open(attribution) as f:
                    data = json.loads(f.read(), strict=False)
                for item in data if isinstance(data, list) else [data]:
                    wanted = qt_part_id(item.get("Id", ""))
                    shipped.add(wanted)
                    if wanted not in qt_parts:
                        fail(f"licenses/{relative} belongs to {item.get('Id')}, which is no "
                             "package contained in qtbase")
            else:
                fail(f"licenses/{relative} belongs to no package")
    for part in sorted(qt_parts - shipped):
        fail(f"{by_id[part]['name']} is in Qt, but the zip has no license text for it")
    defined = {e["licenseId"] for e in doc.get("hasExtractedLicensingInfos", [])
               if e.get("extractedText")}
    for p in doc["packages"]:
        for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", p.get("licenseDeclared", "")):
            if ref not in defined:
                fail(f"{p['name']}'s license {ref} has no text in the document")


def main():
    spdx_path, exe_path, deps = sys.argv[1:4]
    with open(spdx_path) as f:
        doc = json.load(f)
    with open(exe_path, "rb") as f:
        exe = f.read()
    bom = os.path.join(deps, "bom")
    sources = os.path.join(os.path.dirname(os.path.realpath(deps)), "sources")
    record = {}
    with open(os.path.join(bom, "sources")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            record[key] = value
    table = read_table(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "qt-3rdparty.tsv"))

    # The document's own shape.
    expect("spdxVersion", doc.get("spdxVersion"), "SPDX-2.3")
    packages = {p["name"]: p for p in doc["packages"]}
    ids = [p["SPDXID"] for p in doc["packages"]] + [f["SPDXID"] for f in doc["files"]]
    if len(ids) != len(set(ids)):
        fail("two elements share an SPDXID")
    known = set(ids) | {"SPDXRef-DOCUMENT"}
    relationships = [(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                     for r in doc["relationships"]]
    for a, _, b in relationships:
        for side in (a, b):
            if side not in known:
                fail(f"relationship names an unknown element {side}")
    for p in doc["packages"]:
        for field in ("versionInfo", "licenseDeclared", "downloadLocation"):
            if not p.get(field):
                fail(f"package {p['name']} has no {field}")
        # Where a file was downloaded from is the operator's mirror, which
        # differs from build to build; the document names none.
        if p.get("downloadLocation") not in (None, "NOASSERTION", "NONE"):
            fail(f"package {p['name']} names a download location: {p['downloadLocation']}")
    links = {b for a, kind, b in relationships if kind == "STATIC_LINK"}
    exe_entry = next((f for f in doc["files"] if f["fileName"] == "./pfxpack.exe"), {})
    expect("pfxpack.exe's SHA-256", checksum(exe_entry, "SHA256"), sha256(exe_path))

    # OpenSSL and Qt: the version their installed headers give, found in
    # the program's own bytes as well.
    with open(os.path.join(deps, "openssl/include/openssl/opensslv.h")) as f:
        openssl_version = define(f.read(), "OPENSSL_VERSION_STR")
    with open(os.path.join(deps, "qt/include/QtCore/qconfig.h")) as f:
        qt_version = define(f.read(), "QT_VERSION_STR")
    expect("OpenSSL's version", packages["openssl"]["versionInfo"], openssl_version)
    expect("Qt's version", packages["qtbase"]["versionInfo"], qt_version)
    # Qt's build text (qVersion, QLibraryInfo::build) is in the program.
    if f"Qt {qt_version} (".encode() not in exe:
        fail(f"pfxpack.exe does not contain the text Qt {qt_version}")
    for name in ("openssl", "qtbase"):
        if packages[name]["SPDXID"] not in links:
            fail(f"{name} is not statically linked into pfxpack.exe in the document")

    # Debian's versions, the source files hashed again, the patches.
    check_debian_source(doc, relationships, sources, bom, record, "openssl", "openssl", "openssl")
    check_debian_source(doc, relationships, sources, bom, record, "qtbase", "qtbase",
                        "qtbase-opensource-src")

    # The code Qt builds in: the version its own header in the upstream
    # tarball gives, and a package URL for each.
    qt_tar = os.path.join(sources, record["qtbase_orig"])
    by_id = {p["SPDXID"]: p for p in doc["packages"]}
    for row in table:
        package = by_id.get(qt_part_id(row["id"]))
        if package is None:
            if row["configure"] is None:
                fail(f"no package for Qt's {row['id']}, which Qt always builds in")
            continue
        locators = [u for u in purls(package) if u.split("@")[0] == row["purl"]]
        if not locators:
            fail(f"Qt's {row['id']} has no package URL {row['purl']}")
        for u in locators:
            if "@" in u and u.split("@", 1)[1] != urllib.parse.quote(package["versionInfo"],
                                                                    safe=""):
                fail(f"Qt's {row['id']}: the package URL {u} has another version than "
                     f"{package['versionInfo']}")
        if row["header"]:
            text = version_in(tar_member(qt_tar, "src/3rdparty/" + row["header"]) or "",
                              row["macro"])
            if text is None:
                fail(f"the tarball's {row['header']} gives no {row['macro']}")
                continue
            expect(f"{row['id']}'s version", package["versionInfo"],
                   re.match(r"[0-9.]+", text).group(0))
    # libpng's version text is in the program.
    png = by_id.get(qt_part_id("libpng"))
    if png and f"libpng version {png['versionInfo']}".encode() not in exe:
        fail(f"pfxpack.exe does not contain the text libpng version {png['versionInfo']}")

    check_licenses(doc, relationships, os.path.join(os.path.dirname(spdx_path), "licenses"))

    # The toolchain's runtime, as dpkg knows it now.
    for name, package, source in (("mingw-w64-runtime", "mingw-w64-x86-64-dev", "mingw-w64"),
                                  ("winpthreads", "mingw-w64-x86-64-dev", "mingw-w64"),
                                  ("libgcc", "gcc-mingw-w64-x86-64-posix", "gcc-mingw-w64"),
                                  ("libstdc++", "g++-mingw-w64-x86-64-posix", "gcc-mingw-w64")):
        if name not in packages:
            fail(f"no package {name}")
            continue
        version = urllib.parse.quote(dpkg_version(package), safe="")
        expect(f"{name}'s Debian package URL",
               [u for u in purls(packages[name]) if u.startswith("pkg:deb/")],
               [f"pkg:deb/debian/{source}@{version}?arch=source&distro=debian-12"])
        if packages[name]["SPDXID"] not in links:
            fail(f"{name} is not statically linked into pfxpack.exe in the document")

    if failures:
        for text in failures:
            print("FAIL:", text, file=sys.stderr)
        sys.exit(1)
    print(f"bill of materials checked: {len(doc['packages'])} packages, "
          f"{len(doc['files'])} files, OpenSSL {openssl_version}, Qt {qt_version}")


if __name__ == "__main__":
    main()
