#!/usr/bin/env python3
"""Writes the bill of materials of pfxpack.exe as an SPDX 2.3 JSON document.

    make-sbom.py --exe EXE --deps DEPS --version V --commit C --output OUT

Everything in it is read from what the build used: DEPS/bom/ (written by
build-deps.sh: Debian's source versions, the index stanzas with the SHA-256
of each source file, the patches applied, Qt's configure summary and the
version headers and attribution files of the code Qt builds in), Debian's
patches in the cached .debian.tar, the license texts staged beside OUT,
qt-3rdparty.tsv for what Qt builds in, and dpkg for the MinGW-w64
toolchain. Its time is SOURCE_DATE_EPOCH, so the same build gives the
same document.

A source file is named by what does not depend on the mirror that served
it: its name, its Debian version and its SHA-256. Each of Debian's
patches applied to a package is a file of the document with a
PATCH_APPLIED relationship to that package, in the order of the series.
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile
import time
import urllib.parse

# The code that qtbase builds in, one row per qt_attribution.json entry.
QT_3RDPARTY_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "qt-3rdparty.tsv")

# The licenses of the toolchain's runtime parts, from Debian's copyright
# files of mingw-w64 and gcc-mingw-w64.
MINGW_RUNTIME_LICENSE = "ZPL-2.1"
WINPTHREADS_LICENSE = "MIT AND BSD-3-Clause"
GCC_RUNTIME_LICENSE = "GPL-3.0-or-later WITH GCC-exception-3.1"


def read_record(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            values[key] = value
    return values


def stanza_files(path):
    """The SHA-256, size and name of each file of a Sources index stanza."""
    files, on = [], False
    with open(path) as f:
        for line in f:
            if line.startswith("Checksums-Sha256:"):
                on = True
                continue
            if on and line.startswith(" "):
                digest, size, name = line.split()
                files.append((name, digest, int(size)))
            elif not line.startswith(" "):
                on = False
    return files


def upstream_version(debian_version):
    """5.15.8+dfsg-11+deb12u3 -> 5.15.8; 3.0.22-1~deb12u2 -> 3.0.22."""
    version = debian_version.split(":", 1)[-1].rsplit("-", 1)[0]
    return re.sub(r"[+~](dfsg|ds|repack)[0-9]*$", "", version)


def header_version(path, macro):
    """The version that MACRO of a header gives: a quoted text, or numbers
    of several macros joined by "." ("PCRE2_MAJOR.PCRE2_MINOR")."""
    if not os.path.exists(path):
        sys.exit(f"make-sbom: the dependency build recorded no {path}; build_qtbase in "
                 "build-deps.sh copies the version headers that qt-3rdparty.tsv names")
    with open(path, errors="replace") as f:
        text = f.read()
    parts = []
    for name in macro.split("."):
        match = re.search(r"#\s*define\s+" + name + r'\s+(?:"([^"]+)"|(\d+)\b)', text)
        if not match:
            sys.exit(f"make-sbom: {path} defines no {name}")
        parts.append(match.group(1) or match.group(2))
    return ".".join(parts)


def read_table(path):
    """The rows of a tab-separated table whose column names are on the
    comment line starting "# id", with "-" read as None."""
    columns, rows = None, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("# id\t"):
                columns = line[2:].split("\t")
            elif line and not line.startswith("#"):
                values = line.split("\t")
                if columns is None or len(values) != len(columns):
                    sys.exit(f"make-sbom: {path}: a row of {len(values)} columns: {line}")
                rows.append({c: (None if v == "-" else v) for c, v in zip(columns, values)})
    return rows


def attributions(folder):
    """The qt_attribution.json entries of one src/3rdparty folder."""
    path = os.path.join(folder, "qt_attribution.json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        # Some of these files hold raw tabs or line breaks inside strings.
        data = json.loads(f.read(), strict=False)
    return data if isinstance(data, list) else [data]


def bundled_in_summary(summary_path):
    """Names of the libraries that the configure summary shows Qt building
    in: each "Using system <name> ... no" line whose parent (the nearest line
    above it that is indented less) is a feature that says yes or a section
    heading, in a section of a module that is built ("Qt Sql Drivers:" counts
    only when "Qt Sql" says yes)."""
    lines = []
    with open(summary_path) as f:
        for line in f:
            line = line.rstrip("\n")
            indent = len(line) - len(line.lstrip(" "))
            match = re.match(r"^\s*(.+?)\s\.+\s(\S.*)$", line)
            if match:
                lines.append((indent, match.group(1).strip(), match.group(2).strip()))
            elif line.strip().endswith(":"):
                lines.append((indent, line.strip()[:-1], None))
    modules = {name: value for indent, name, value in lines
               if value is not None and re.fullmatch(r"Qt [A-Za-z-]+", name)}
    bundled = []
    section_built = True
    for i, (indent, name, value) in enumerate(lines):
        if value is None and indent == 0:
            module = next((m for m in modules if name == m or name.startswith(m + " ")), None)
            section_built = module is None or modules[module] == "yes"
            continue
        using = re.fullmatch(r"Using system (.+)", name)
        if not using or value != "no" or not section_built:
            continue
        parent = next((lines[j] for j in range(i - 1, -1, -1) if lines[j][0] < indent), None)
        if parent is None or parent[2] is None or parent[2] == "yes":
            bundled.append(using.group(1))
    return bundled


def dpkg_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                          capture_output=True, text=True).stdout.strip()


def spdx_id(text):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", text)


def file_hashes(path):
    sha1, sha256 = hashlib.sha1(), hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            sha1.update(block)
            sha256.update(block)
    return [{"algorithm": "SHA1", "checksumValue": sha1.hexdigest()},
            {"algorithm": "SHA256", "checksumValue": sha256.hexdigest()}]


def package(name, version, license_declared, **extra):
    entry = {
        "name": name,
        "SPDXID": spdx_id("Package-" + name),
        "versionInfo": version,
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": license_declared,
        "copyrightText": "NOASSERTION",
    }
    entry.update(extra)
    return entry


def cpe(vendor_product, version):
    return {"referenceCategory": "SECURITY", "referenceType": "cpe23Type",
            "referenceLocator": f"cpe:2.3:a:{vendor_product}:{version}:*:*:*:*:*:*:*"}


def purl(name, version=None, qualifiers=""):
    """A package URL: pkg:TYPE/NAME, @VERSION (percent-encoded) and ?QUALIFIERS."""
    locator = name
    if version is not None:
        locator += "@" + urllib.parse.quote(version, safe="")
    return {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
            "referenceLocator": locator + qualifiers}


def purl_debian(source, version):
    return purl(f"pkg:deb/debian/{source}", version, "?arch=source&distro=debian-12")


def member_hashes(tarball, path):
    """SHA1 and SHA256 of one member of a tarball, as file_hashes gives."""
    with tarfile.open(tarball) as archive:
        try:
            data = archive.extractfile(path).read()
        except (KeyError, AttributeError):
            sys.exit(f"make-sbom: {tarball} holds no file {path}")
    return [{"algorithm": "SHA1", "checksumValue": hashlib.sha1(data).hexdigest()},
            {"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}]


def debian_source_packages(bom, sources, record, key, source_name, license_declared,
                           cpe_name, upstream_purl, parts):
    """The package KEY (named as in the bom record) of one Debian source
    package as built, with a package for each of its source files
    (GENERATED_FROM) and a file for each of Debian's patches applied to it
    (PATCH_APPLIED). Built from Debian's patched sources, it is named by
    Debian's source package URL; built from the upstream tarball alone, by
    UPSTREAM_PURL, since Debian's build of that version is not what is inside."""
    packages, files, relationships = parts
    debian_version = record[key + "_version"]
    version = upstream_version(debian_version)
    stanza = os.path.join(bom, record[key + "_stanza"])
    orig, debian = record[key + "_orig"], record.get(key + "_debian") or None
    with open(os.path.join(bom, key + "-patches")) as f:
        patches = [line.strip() for line in f if line.strip()]
    if debian:
        main = package(key, version, license_declared, supplier="Organization: Debian",
                       sourceInfo=f"Debian's source package {source_name} {debian_version}: the "
                                  f"upstream tarball {orig} with Debian's patch series applied "
                                  "in order (the files PATCH_APPLIED to this package)",
                       comment=f"Debian version {debian_version}",
                       externalRefs=[cpe(cpe_name, version), purl_debian(source_name, debian_version)],
                       primaryPackagePurpose="LIBRARY")
    else:
        main = package(key, version, license_declared,
                       sourceInfo=f"the upstream tarball {orig} alone, as Debian's source package "
                                  f"{source_name} {debian_version} carries it; Debian's .dsc and "
                                  ".debian.tar of that version could not be downloaded, so none "
                                  "of Debian's patches are applied",
                       comment=f"upstream {version}, from the tarball of Debian version "
                               f"{debian_version}; not Debian's build",
                       externalRefs=[cpe(cpe_name, version), purl(upstream_purl, version)],
                       primaryPackagePurpose="LIBRARY")
    packages.append(main)
    used = {orig} | ({debian} if debian else set())
    for name, digest, size in stanza_files(stanza):
        if name not in used:
            continue
        source = package(name, debian_version, "NOASSERTION", supplier="Organization: Debian",
                         packageFileName=name,
                         checksums=[{"algorithm": "SHA256", "checksumValue": digest}],
                         comment=f"{size} bytes, a file of Debian's source package {source_name} "
                                 f"{debian_version}; SHA-256 as Debian's signed source index "
                                 "lists it",
                         primaryPackagePurpose="SOURCE")
        packages.append(source)
        relationships.append((main["SPDXID"], "GENERATED_FROM", source["SPDXID"]))
    # Each line of the record is a patch of the series, in order, or
    # "<patch> skipped: <reason>" for one that build-deps.sh left out.
    for number, line in enumerate(patches, 1):
        name, _, skipped = line.partition(" skipped: ")
        entry = {
            "fileName": f"./debian/patches/{name}",
            "SPDXID": spdx_id(f"File-{key}-patch-{name}"),
            "checksums": member_hashes(os.path.join(sources, debian), f"debian/patches/{name}"),
            "fileTypes": ["SOURCE"],
            "licenseConcluded": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "comment": (f"patch {number} of debian/patches/series in {debian}"
                        + (f"; not applied: {skipped}" if skipped else "")),
        }
        files.append(entry)
        if not skipped:
            relationships.append((entry["SPDXID"], "PATCH_APPLIED", main["SPDXID"]))
    return main


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--deps", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--signed-with", help="the Authenticode signing tool and its version")
    args = parser.parse_args()

    bom = os.path.join(args.deps, "bom")
    # The downloaded source files, beside the dependency trees in the cache.
    sources = os.path.join(os.path.dirname(os.path.realpath(args.deps)), "sources")
    record = read_record(os.path.join(bom, "sources"))
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    packages, files, relationships, licenses = [], [], [], {}

    pfxpack = package("pfxpack", args.version, "GPL-3.0-or-later",
                      supplier="Organization: pfxpack",
                      sourceInfo=f"built from commit {args.commit}",
                      primaryPackagePurpose="APPLICATION")
    packages.append(pfxpack)
    exe = {
        "fileName": "./pfxpack.exe",
        "SPDXID": "SPDXRef-File-pfxpack.exe",
        "checksums": file_hashes(args.exe),
        "licenseConcluded": "NOASSERTION",
        "copyrightText": "NOASSERTION",
        "comment": "One statically linked executable: every package below that it "
                   "STATIC_LINKs is inside it.",
    }
    if args.signed_with:
        exe["comment"] += (f" Signed with Authenticode by {args.signed_with}; its remove-signature "
                           "command gives back the unsigned exe that a rebuild gives.")
    relationships.append((pfxpack["SPDXID"], "CONTAINS", exe["SPDXID"]))

    files.append(exe)
    parts = (packages, files, relationships)
    openssl = debian_source_packages(bom, sources, record, "openssl", "openssl", "Apache-2.0",
                                     "openssl:openssl", "pkg:generic/openssl", parts)
    qtbase = debian_source_packages(bom, sources, record, "qtbase", "qtbase-opensource-src",
                                    "LGPL-3.0-only OR GPL-2.0-only OR GPL-3.0-only",
                                    "qt:qt", "pkg:generic/qtbase", parts)
    relationships.append((exe["SPDXID"], "STATIC_LINK", openssl["SPDXID"]))
    relationships.append((exe["SPDXID"], "STATIC_LINK", qtbase["SPDXID"]))

    # What qtbase builds in: the libraries its configure summary shows as
    # bundled, and the code that always is.
    third = os.path.join(bom, "qtbase-3rdparty")
    summary = bundled_in_summary(os.path.join(bom, "qtbase-config.summary"))
    table = read_table(QT_3RDPARTY_TABLE)
    unknown = sorted(set(summary) - {row["configure"] for row in table})
    if unknown:
        sys.exit("make-sbom: the configure summary shows bundled libraries that "
                 "qt-3rdparty.tsv does not list: " + ", ".join(unknown))
    rows = [row for row in table if row["configure"] is None or row["configure"] in summary]
    staged_licenses = os.path.join(os.path.dirname(os.path.abspath(args.output)), "licenses")
    for folder in sorted({row["folder"] for row in rows}):
        listed = {row["id"] for row in rows if row["folder"] == folder}
        found = {a.get("Id") for a in attributions(os.path.join(third, folder))}
        if listed != found:
            sys.exit(f"make-sbom: qtbase's src/3rdparty/{folder} has the entries "
                     f"{sorted(found)}, qt-3rdparty.tsv lists {sorted(listed)}")
    for row in rows:
        folder = row["folder"]
        attribution = next(a for a in attributions(os.path.join(third, folder))
                           if a.get("Id") == row["id"])
        version = attribution.get("Version") or "NOASSERTION"
        if row["header"]:
            version = header_version(os.path.join(third, row["header"]), row["macro"])
        # "1.2.11 (Qt)": the version for scanners, the whole text in a comment.
        full_version = version
        match = re.match(r"\d+(\.\d+)+", version)
        if match and match.group(0) != version and not version.startswith("http"):
            version = match.group(0)
        license_id = row["license"] or attribution.get("LicenseId") or "NOASSERTION"
        if license_id.startswith("LicenseRef-"):
            text_path = os.path.join(staged_licenses, "qt", "3rdparty", folder,
                                     attribution["LicenseFile"])
            with open(text_path, encoding="utf-8") as f:
                licenses[license_id] = {"licenseId": license_id,
                                        "name": attribution.get("License", license_id),
                                        "extractedText": f.read()}
        elif license_id != "NOASSERTION" and not re.fullmatch(
                r"[A-Za-z0-9.+-]+( (AND|OR|WITH) [A-Za-z0-9.+-]+)*", license_id):
            sys.exit(f"make-sbom: {row['id']}'s license {license_id!r} is no SPDX expression; "
                     "give one in qt-3rdparty.tsv")
        refs = [cpe(row["cpe"], version)] if row["cpe"] else []
        # A version that is not one word (a URL and a commit) or is not known
        # stays out of the package URL.
        word = re.fullmatch(r"[A-Za-z0-9.+_-]+", version) and version != "NOASSERTION"
        refs.append(purl(row["purl"], version if word else None))
        bundled = package(attribution.get("Name", folder), version, license_id,
                          sourceInfo=f"qtbase's src/3rdparty/{folder}, built into Qt",
                          primaryPackagePurpose="LIBRARY", externalRefs=refs)
        bundled["SPDXID"] = spdx_id("Package-qtbase-3rdparty-" + row["id"])
        if attribution.get("QtUsage"):
            bundled["description"] = attribution["QtUsage"]
        if full_version != version:
            bundled["comment"] = f"the version text of its source: {full_version}"
        if attribution.get("Copyright"):
            bundled["copyrightText"] = attribution["Copyright"]
        packages.append(bundled)
        relationships.append((qtbase["SPDXID"], "CONTAINS", bundled["SPDXID"]))

    # The toolchain's runtime, linked in by -static.
    crt_version = dpkg_version("mingw-w64-x86-64-dev")
    gcc_version = dpkg_version("gcc-mingw-w64-x86-64-posix")
    gxx_version = dpkg_version("g++-mingw-w64-x86-64-posix")
    runtime = [
        ("mingw-w64-runtime", crt_version, MINGW_RUNTIME_LICENSE, "mingw-w64-x86-64-dev",
         "mingw-w64", "mingw-w64:mingw-w64"),
        ("winpthreads", crt_version, WINPTHREADS_LICENSE, "mingw-w64-x86-64-dev",
         "mingw-w64", None),
        ("libgcc", gcc_version, GCC_RUNTIME_LICENSE, "gcc-mingw-w64-x86-64-posix",
         "gcc-mingw-w64", "gnu:gcc"),
        ("libstdc++", gxx_version, GCC_RUNTIME_LICENSE, "g++-mingw-w64-x86-64-posix",
         "gcc-mingw-w64", "gnu:gcc"),
    ]
    for name, debian_version, license_id, binary, source, cpe_name in runtime:
        version = upstream_version(debian_version)
        refs = [purl_debian(source, debian_version)]
        if cpe_name:
            refs.insert(0, cpe(cpe_name, version))
        part = package(name, version, license_id, supplier="Organization: Debian",
                       sourceInfo=f"Debian package {binary} {debian_version}",
                       comment=f"Debian version {debian_version}",
                       externalRefs=refs, primaryPackagePurpose="LIBRARY")
        packages.append(part)
        relationships.append((exe["SPDXID"], "STATIC_LINK", part["SPDXID"]))

    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"pfxpack-{args.version}-win64",
        "documentNamespace":
            f"https://spdx.org/spdxdocs/pfxpack-{args.version}-win64-{args.commit}",
        "creationInfo": {
            "created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            # The signing tool changed the exe after the build: a creator of
            # what the document describes, named as SPDX names tools.
            "creators": ["Organization: pfxpack", "Tool: pfxpack-make-sbom"] +
                        ([f"Tool: {args.signed_with.replace(' ', '-')}"] if args.signed_with else []),
        },
        "documentDescribes": [pfxpack["SPDXID"]],
        "packages": packages,
        "files": files,
        "relationships": [
            {"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b}
            for a, kind, b in relationships
        ],
    }
    if licenses:
        document["hasExtractedLicensingInfos"] = [licenses[k] for k in sorted(licenses)]
    ids = [p["SPDXID"] for p in packages + files]
    if len(ids) != len(set(ids)):
        sys.exit("make-sbom: two elements have the same SPDXID")
    with open(args.output, "w") as f:
        json.dump(document, f, indent=2, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
