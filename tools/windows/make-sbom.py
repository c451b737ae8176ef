#!/usr/bin/env python3
"""Writes the bill of materials of pfxpack.exe as an SPDX 2.3 JSON document.

    make-sbom.py --exe EXE --deps DEPS --version V --commit C --output OUT

Everything in it is read from what the build used: DEPS/bom/ (written by
build-deps.sh: Debian's source versions, the index stanzas with the SHA-256
of each source file, the patches applied, Qt's configure summary and the
version headers and attribution files of the code Qt builds in) and dpkg
for the MinGW-w64 toolchain. Its time is SOURCE_DATE_EPOCH, so the same
build gives the same document.
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import time
import urllib.parse

DEBIAN_POOL = "http://deb.debian.org/debian"
DEBIAN_SECURITY_POOL = "http://deb.debian.org/debian-security"

# The code that qtbase carries in src/3rdparty and builds into Qt Core and
# Qt Gui when configure does not find it on the system: the name it has in
# the configure summary ("Using system <name> ... no"), its folder, and
# where its version is written.
QT_BUNDLED = [
    # summary name, folder, version header, version macro, CPE vendor:product
    ("zlib", "zlib", "zlib/src/zlib.h", "ZLIB_VERSION", "zlib:zlib"),
    ("libpng", "libpng", "libpng/png.h", "PNG_LIBPNG_VER_STRING", "libpng:libpng"),
    ("PCRE2", "pcre2", "pcre2/src/pcre2.h", None, "pcre:pcre2"),
    ("HarfBuzz", "harfbuzz-ng", "harfbuzz-ng/src/hb-version.h", "HB_VERSION_STRING",
     "harfbuzz_project:harfbuzz"),
    ("DoubleConversion", "double-conversion", None, None, None),
    ("libmd4c", "md4c", None, None, None),
]
# Always compiled into Qt Core on Windows, whatever configure says.
QT_CORE_PARTS = ["easing", "freebsd", "md4", "md5", "rfc6234", "sha1", "sha3", "tinycbor"]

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


def stanza_field(path, field):
    with open(path) as f:
        for line in f:
            if line.startswith(field + ":"):
                return line.split(":", 1)[1].strip()
    return ""


def upstream_version(debian_version):
    """5.15.8+dfsg-11+deb12u3 -> 5.15.8; 3.0.22-1~deb12u2 -> 3.0.22."""
    version = debian_version.split(":", 1)[-1].rsplit("-", 1)[0]
    return re.sub(r"[+~](dfsg|ds|repack)[0-9]*$", "", version)


def header_define(path, macro):
    with open(path, errors="replace") as f:
        text = f.read()
    match = re.search(r"#\s*define\s+" + macro + r'\s+"([^"]+)"', text)
    return match.group(1) if match else None


def pcre2_version(path):
    with open(path, errors="replace") as f:
        text = f.read()
    major = re.search(r"#define\s+PCRE2_MAJOR\s+(\d+)", text).group(1)
    minor = re.search(r"#define\s+PCRE2_MINOR\s+(\d+)", text).group(1)
    return f"{major}.{minor}"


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


def purl_debian(source, version):
    quoted = urllib.parse.quote(version, safe="")
    return {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
            "referenceLocator": f"pkg:deb/debian/{source}@{quoted}?arch=source&distro=debian-12"}


def debian_source_packages(bom, record, key, source_name, license_declared, cpe_name,
                           packages, relationships):
    """The package KEY (named as in the bom record) of one Debian source
    package as built, with a package for each of its source files
    (GENERATED_FROM)."""
    debian_version = record[key + "_version"]
    version = upstream_version(debian_version)
    stanza = os.path.join(bom, record[key + "_stanza"])
    used = {record[key + "_orig"], record.get(key + "_debian", "")}
    used.discard("")
    directory = stanza_field(stanza, "Directory")
    with open(os.path.join(bom, key + "-patches")) as f:
        patches = [line.strip() for line in f if line.strip()]
    if record.get(key + "_debian"):
        how = (f"Debian source package {source_name} {debian_version}: the upstream tarball "
               f"{record[key + '_orig']} with Debian's patch series applied in order "
               f"({len(patches)} patches): " + ", ".join(patches) + ".")
    else:
        how = (f"Debian source package {source_name} {debian_version}: its upstream tarball "
               f"{record[key + '_orig']} alone. Debian's .dsc and .debian.tar of this version "
               "could not be downloaded, so none of Debian's patches of this version are "
               "applied.")
    main = package(key, version, license_declared,
                   supplier="Organization: Debian", sourceInfo=how,
                   comment=f"Debian version {debian_version}",
                   externalRefs=[cpe(cpe_name, version), purl_debian(source_name, debian_version)],
                   primaryPackagePurpose="LIBRARY")
    packages.append(main)
    for name, digest, size in stanza_files(stanza):
        if name not in used:
            continue
        # The security archive keeps its files under pool/updates/.
        pool = DEBIAN_SECURITY_POOL if directory.startswith("pool/updates/") else DEBIAN_POOL
        source = package(name, debian_version, "NOASSERTION",
                         packageFileName=name,
                         downloadLocation=f"{pool}/{directory}/{name}" if directory else "NOASSERTION",
                         checksums=[{"algorithm": "SHA256", "checksumValue": digest}],
                         comment=f"{size} bytes; SHA-256 as Debian's signed source index lists it",
                         primaryPackagePurpose="SOURCE")
        packages.append(source)
        relationships.append((main["SPDXID"], "GENERATED_FROM", source["SPDXID"]))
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
    record = read_record(os.path.join(bom, "sources"))
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    packages, relationships = [], []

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

    openssl = debian_source_packages(bom, record, "openssl", "openssl", "Apache-2.0",
                                     "openssl:openssl", packages, relationships)
    qtbase = debian_source_packages(bom, record, "qtbase", "qtbase-opensource-src",
                                    "LGPL-3.0-only OR GPL-2.0-only OR GPL-3.0-only",
                                    "qt:qt", packages, relationships)
    relationships.append((exe["SPDXID"], "STATIC_LINK", openssl["SPDXID"]))
    relationships.append((exe["SPDXID"], "STATIC_LINK", qtbase["SPDXID"]))

    # What qtbase builds in: the libraries its configure summary shows as
    # bundled, and the parts of Qt Core that always are.
    third = os.path.join(bom, "qtbase-3rdparty")
    summary = bundled_in_summary(os.path.join(bom, "qtbase-config.summary"))
    known = {entry[0]: entry for entry in QT_BUNDLED}
    unknown = [name for name in summary if name not in known]
    if unknown:
        sys.exit("make-sbom: the configure summary shows bundled libraries this script "
                 "does not know: " + ", ".join(unknown))
    folders = [(known[name], known[name][1]) for name in summary]
    folders += [(None, folder) for folder in QT_CORE_PARTS]
    for entry, folder in folders:
        for attribution in attributions(os.path.join(third, folder)):
            version = attribution.get("Version") or "NOASSERTION"
            if entry and entry[2]:
                header = os.path.join(third, entry[2])
                version = (pcre2_version(header) if entry[3] is None
                           else header_define(header, entry[3]))
            # "1.2.11 (Qt)": the version for scanners, the whole text in a comment.
            full_version = version
            match = re.match(r"\d+(\.\d+)+", version)
            if match and match.group(0) != version and not version.startswith("http"):
                version = match.group(0)
            license_id = attribution.get("LicenseId") or "NOASSERTION"
            if not re.fullmatch(r"[A-Za-z0-9.+ ()-]+", license_id) or license_id == "NONE":
                license_id = "NOASSERTION"
            refs = [cpe(entry[4], version)] if entry and entry[4] else []
            bundled = package(attribution.get("Name", folder), version, license_id,
                              sourceInfo=f"qtbase's src/3rdparty/{folder}, built into Qt",
                              primaryPackagePurpose="LIBRARY",
                              **({"externalRefs": refs} if refs else {}))
            bundled["SPDXID"] = spdx_id("Package-qtbase-3rdparty-" + attribution.get("Id", folder))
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
            "creators": ["Organization: pfxpack", "Tool: pfxpack-make-sbom"],
        },
        "documentDescribes": [pfxpack["SPDXID"]],
        "packages": packages,
        "files": [exe],
        "relationships": [
            {"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b}
            for a, kind, b in relationships
        ],
    }
    ids = [p["SPDXID"] for p in packages]
    if len(ids) != len(set(ids)):
        sys.exit("make-sbom: two packages have the same SPDXID")
    with open(args.output, "w") as f:
        json.dump(document, f, indent=2, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
