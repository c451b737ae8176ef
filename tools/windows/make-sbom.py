#!/usr/bin/env python3
"""Writes the bill of materials of pfxpack.exe as an SPDX 2.3 JSON document.

    make-sbom.py --exe EXE [--cli-exe CLI_EXE] --deps DEPS --version V --commit C --output OUT

Everything in it is read from what the build used: DEPS/bom/ (written by
build-deps.sh: Debian's source versions, the index stanzas with the SHA-256
of each source file, the patches applied, Qt's configure summary and the
version headers and attribution files of the code Qt builds in), Debian's
patches in the cached .debian.tar, the license texts staged beside OUT,
libraries.tsv for the libraries built, qt-3rdparty.tsv for what Qt builds
in, and dpkg for the MinGW-w64 toolchain. Its time is SOURCE_DATE_EPOCH,
so the same build gives the same document.

Every library of libraries.tsv is a package that pfxpack.exe STATIC_LINKs.
A source file is named by what does not depend on the mirror that served
it: its name, its Debian version and its SHA-256. Each of Debian's
patches applied to a package is a file of the document with a
PATCH_APPLIED relationship to that package, in the order of the series.
A newer Debian version that the build could not download is a package of
its own, outside the exe: the built package is its ANCESTOR_OF, with a
comment and an annotation that say why the older one was built.
"""
import argparse
import hashlib
import json
import os
import re
import sys
import time
import urllib.parse

from sbomlib import (CLI_LIBRARIES, LIBRARIES_TABLE, MINGW_RUNTIME, QT, QT_3RDPARTY_TABLE,
                     debian_members, dpkg_version, first_comment, macro_version, project_homepage,
                     qt_rows_built_in, read_record, read_table, read_text, source_location,
                     sources_folder, stanza_files, summary_lines, tar_members, unlisted_bundled)


def upstream_version(debian_version):
    """5.15.15+dfsg-6+deb13u1 -> 5.15.15; 3.5.7-1~deb13u2 -> 3.5.7;
    1:1.3.dfsg+really1.3.1-1 -> 1.3.1 (Debian's "+really" names the
    version that the tarball really holds)."""
    version = debian_version.split(":", 1)[-1].rsplit("-", 1)[0]
    version = version.rsplit("+really", 1)[-1]
    return re.sub(r"[+~](dfsg|ds|repack)[0-9]*$", "", version)


def header_version(headers, path, macro):
    """The version that MACRO of a header of src/3rdparty gives
    (sbomlib.macro_version); headers holds those that Qt's tarball has."""
    if path not in headers:
        sys.exit(f"make-sbom: {QT}'s source tarball has no src/3rdparty/{path}")
    version = macro_version(headers[path].decode(errors="replace"), macro)
    if version is None:
        sys.exit(f"make-sbom: src/3rdparty/{path} defines no {macro}")
    return version


def attributions(folder):
    """The qt_attribution.json entries of one src/3rdparty folder."""
    path = os.path.join(folder, "qt_attribution.json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        # Some of these files hold raw tabs or line breaks inside strings.
        data = json.loads(f.read(), strict=False)
    return data if isinstance(data, list) else [data]


def spdx_id(text):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", text)


def data_hashes(data):
    return [{"algorithm": "SHA1", "checksumValue": hashlib.sha1(data).hexdigest()},
            {"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}]


def file_hashes(path):
    with open(path, "rb") as f:
        return data_hashes(f.read())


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
    """Debian's package URL of one version of a source package."""
    return purl(f"pkg:deb/debian/{source}", version, "?arch=source")


def source_files(stanza, names, source_name, debian_version, id_prefix):
    """A package for each file of a Debian source package version that
    NAMES holds (every one when NAMES is None), with the SHA-256 that its
    stanza of Debian's signed index lists."""
    listed = stanza_files(stanza)
    missing = set(names or ()) - {name for name, _, _ in listed}
    if missing:
        sys.exit(f"make-sbom: {stanza} lists no {', '.join(sorted(missing))}")
    return [package(name, debian_version, "NOASSERTION", supplier="Organization: Debian",
                    SPDXID=spdx_id(id_prefix + name), packageFileName=name,
                    checksums=[{"algorithm": "SHA256", "checksumValue": digest}],
                    comment=f"{size} bytes, a file of Debian's source package {source_name} "
                            f"{debian_version}; SHA-256 as Debian's signed source index lists it",
                    primaryPackagePurpose="SOURCE")
            for name, digest, size in listed if names is None or name in names]


def debian_source_packages(bom, sources, record, row, parts, created):
    """The package of one library of libraries.tsv as built from its Debian
    source package, with a package for each source file used
    (GENERATED_FROM) and a file for each of Debian's patches applied to it
    (PATCH_APPLIED). Built from Debian's patched sources, it has Debian's
    source package URL beside the upstream one; built from the upstream
    tarball alone, the upstream one only, since Debian's build of that
    version is not what is inside. A newer version that Debian lists but
    whose files could not be downloaded is a package of its own that the
    built one is an ANCESTOR_OF."""
    packages, files, relationships = parts
    key = row["name"]
    source_name, debian_version = record[key + "_package"], record[key + "_version"]
    if source_name != row["source"]:
        sys.exit(f"make-sbom: the dependency build took {key} from {source_name}, "
                 f"libraries.tsv names {row['source']}")
    version = upstream_version(debian_version)
    orig, debian = record[key + "_orig"], record[key + "_debian"] or None
    refs = [cpe(row["cpe"], version)] if row["cpe"] else []
    if debian:
        main = package(key, version, row["license"], supplier="Organization: Debian",
                       sourceInfo=f"Debian's source package {source_name} {debian_version}: the "
                                  f"upstream tarball {orig} with Debian's patch series applied "
                                  "in order (the files PATCH_APPLIED to this package)",
                       comment=f"Debian version {debian_version}",
                       externalRefs=refs + [purl_debian(source_name, debian_version),
                                            purl(row["purl"], version)],
                       primaryPackagePurpose="LIBRARY")
    else:
        main = package(key, version, row["license"],
                       sourceInfo=f"the upstream tarball {orig} alone, as Debian's source package "
                                  f"{source_name} {debian_version} carries it; Debian's .dsc and "
                                  ".debian.tar of that version could not be downloaded, so none "
                                  "of Debian's patches are applied",
                       comment=f"upstream {version}, from the tarball of Debian version "
                               f"{debian_version}; not Debian's build",
                       externalRefs=refs + [purl(row["purl"], version)],
                       primaryPackagePurpose="LIBRARY")
    packages.append(main)
    used = {orig} | ({debian} if debian else set())
    for source in source_files(os.path.join(bom, record[key + "_stanza"]), used, source_name,
                               debian_version, "Package-"):
        packages.append(source)
        relationships.append((main["SPDXID"], "GENERATED_FROM", source["SPDXID"]))

    # Each line of the record is a patch of the series, in order, or
    # "<patch> skipped: <reason>" for one that build-deps.sh left out.
    with open(os.path.join(bom, key + "-patches")) as f:
        patches = [line.strip().partition(" skipped: ") for line in f if line.strip()]
    if patches and not debian:
        sys.exit(f"make-sbom: {key} has patches but no Debian tarball in the record")
    texts = debian_members(os.path.join(sources, debian), {
        f"debian/patches/{name}" for name, _, _ in patches}) if patches else {}
    for number, (name, _, skipped) in enumerate(patches, 1):
        if f"debian/patches/{name}" not in texts:
            sys.exit(f"make-sbom: {debian} holds no file debian/patches/{name}")
        entry = {
            "fileName": f"./debian/patches/{name}",
            "SPDXID": spdx_id(f"File-{key}-patch-{name}"),
            "checksums": data_hashes(texts[f"debian/patches/{name}"]),
            "fileTypes": ["SOURCE"],
            "licenseConcluded": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "comment": (f"patch {number} of debian/patches/series in {debian}"
                        + (f"; not applied: {skipped}" if skipped else "")),
        }
        files.append(entry)
        if not skipped:
            relationships.append((entry["SPDXID"], "PATCH_APPLIED", main["SPDXID"]))

    unfetched = record.get(key + "_unfetched")
    if unfetched:
        reason = (f"Debian lists {source_name} {unfetched}; its files could not be downloaded, "
                  f"so {debian_version} was built")
        newer = package(key, upstream_version(unfetched), "NOASSERTION",
                        SPDXID=spdx_id(f"Package-{key}-unfetched-{unfetched}"),
                        supplier="Organization: Debian",
                        sourceInfo=f"Debian's source package {source_name} {unfetched}, as "
                                   "Debian's signed source index lists it",
                        comment=f"{reason}; not in pfxpack.exe",
                        externalRefs=[purl_debian(source_name, unfetched)],
                        primaryPackagePurpose="SOURCE")
        packages.append(newer)
        for source in source_files(os.path.join(bom, record[key + "_unfetched_stanza"]), None,
                                   source_name, unfetched, "Package-unfetched-"):
            packages.append(source)
            relationships.append((newer["SPDXID"], "GENERATED_FROM", source["SPDXID"]))
        relationships.append((main["SPDXID"], "ANCESTOR_OF", newer["SPDXID"], reason))
        main["annotations"] = [{"annotationDate": created, "annotationType": "OTHER",
                                "annotator": "Tool: pfxpack-make-sbom", "comment": reason}]
    return main


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--cli-exe", help="pfxpack-cli.exe, which links OpenSSL and the runtime alone")
    parser.add_argument("--deps", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--signed-with", help="the Authenticode signing tool and its version")
    args = parser.parse_args()

    bom = os.path.join(args.deps, "bom")
    sources = sources_folder(args.deps)
    record = read_record(os.path.join(bom, "sources"))
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))
    packages, files, relationships, licenses = [], [], [], {}

    # The program as its source: where that is, by repository and tag. It
    # is no folder of files (filesAnalyzed false, so it contains none);
    # the exe is what it GENERATES.
    location = source_location(args.version)
    pfxpack = package("pfxpack", args.version, "GPL-3.0-or-later",
                      supplier="Organization: pfxpack",
                      downloadLocation=location, homepage=project_homepage(),
                      sourceInfo=f"built from commit {args.commit}",
                      externalRefs=[purl("pkg:generic/pfxpack", args.version,
                                         "?vcs_url=" + urllib.parse.quote(location, safe=""))],
                      primaryPackagePurpose="APPLICATION")
    packages.append(pfxpack)
    # Each program: one statically linked executable, generated from pfxpack.
    def program_file(name, path):
        record = {
            "fileName": f"./{name}",
            "SPDXID": f"SPDXRef-File-{name}",
            "checksums": file_hashes(path),
            "licenseConcluded": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "comment": "One statically linked executable: every package below that it "
                       "STATIC_LINKs is inside it.",
        }
        if args.signed_with:
            record["comment"] += (f" Signed with Authenticode by {args.signed_with}; its "
                                  "remove-signature command gives back the unsigned exe that a "
                                  "rebuild gives.")
        relationships.append((pfxpack["SPDXID"], "GENERATES", record["SPDXID"]))
        files.append(record)
        return record

    exe = program_file("pfxpack.exe", args.exe)
    # The console program: the same library without Qt and what Qt needs.
    cli = program_file("pfxpack-cli.exe", args.cli_exe) if args.cli_exe else None
    parts = (packages, files, relationships)
    libraries = read_table(LIBRARIES_TABLE)
    names = [row["name"] for row in libraries]
    if record.get("libraries", "").split() != names:
        sys.exit(f"make-sbom: {args.deps} holds the libraries {record.get('libraries')!r}, "
                 f"libraries.tsv lists {' '.join(names)!r}: build them again (build-deps.sh)")
    built = {}
    for row in libraries:
        built[row["name"]] = debian_source_packages(bom, sources, record, row, parts, created)
        relationships.append((exe["SPDXID"], "STATIC_LINK", built[row["name"]]["SPDXID"]))
        if cli and row["name"] in CLI_LIBRARIES:
            relationships.append((cli["SPDXID"], "STATIC_LINK", built[row["name"]]["SPDXID"]))

    # What qtbase builds in: the rows of qt-3rdparty.tsv that its configure
    # summary shows built in. A "Using system" line that no row names stops
    # the document: it may be code that Qt builds in.
    third = os.path.join(bom, f"{QT}-3rdparty")
    summary = summary_lines(read_text(os.path.join(bom, f"{QT}-config.summary")))
    table = read_table(QT_3RDPARTY_TABLE)
    unknown = unlisted_bundled(summary, table)
    if unknown:
        sys.exit("make-sbom: the configure summary shows bundled libraries that "
                 "qt-3rdparty.tsv does not list: " + ", ".join(unknown))
    rows = qt_rows_built_in(summary, table)
    staged_licenses = os.path.join(os.path.dirname(os.path.abspath(args.output)), "licenses")
    for folder in sorted({row["folder"] for row in rows}):
        listed = {row["id"] for row in rows if row["folder"] == folder}
        found = {a.get("Id") for a in attributions(os.path.join(third, folder))}
        if listed != found:
            sys.exit(f"make-sbom: {QT}'s src/3rdparty/{folder} has the entries "
                     f"{sorted(found)}, qt-3rdparty.tsv lists {sorted(listed)}")
    # The version headers of the rows built in, and the files whose first
    # comment states a license, from Qt's source tarball.
    wanted = {"src/3rdparty/" + row[column] for row in rows
              for column in ("header", "license_text") if row[column]}
    headers = {path.removeprefix("src/3rdparty/"): data for path, data in
               (tar_members(os.path.join(sources, record[f"{QT}_orig"]), wanted).items()
                if wanted else ())}
    for row in rows:
        folder = row["folder"]
        attribution = next(a for a in attributions(os.path.join(third, folder))
                           if a.get("Id") == row["id"])
        version = attribution.get("Version") or "NOASSERTION"
        if row["header"]:
            version = header_version(headers, row["header"], row["macro"])
        # "1.2.11 (Qt)": the version for scanners, the whole text in a comment.
        full_version = version
        match = re.match(r"\d+(\.\d+)+", version)
        if match and match.group(0) != version and not version.startswith("http"):
            version = match.group(0)
        license_id = row["license"] or attribution.get("LicenseId") or "NOASSERTION"
        statement = None
        if row["license_text"]:
            if row["license_text"] not in headers:
                sys.exit(f"make-sbom: {QT}'s source tarball has no src/3rdparty/"
                         f"{row['license_text']}")
            statement = first_comment(headers[row["license_text"]].decode(errors="replace"))
            if statement is None:
                sys.exit(f"make-sbom: src/3rdparty/{row['license_text']} opens with no comment")
        if license_id.startswith("LicenseRef-") and statement is not None:
            licenses[license_id] = {"licenseId": license_id,
                                    "name": attribution.get("License", license_id),
                                    "extractedText": statement}
        elif license_id.startswith("LicenseRef-"):
            text_path = os.path.join(staged_licenses, QT, "3rdparty", folder,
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
                          sourceInfo=f"{QT}'s src/3rdparty/{folder}, built into Qt",
                          primaryPackagePurpose="LIBRARY", externalRefs=refs)
        bundled["SPDXID"] = spdx_id(f"Package-{QT}-3rdparty-" + row["id"])
        if attribution.get("QtUsage"):
            bundled["description"] = attribution["QtUsage"]
        if statement is not None:
            bundled["licenseComments"] = (f"as the first comment of src/3rdparty/"
                                          f"{row['license_text']} in {QT}'s source tarball "
                                          "states it")
        if full_version != version:
            bundled["comment"] = f"the version text of its source: {full_version}"
        if attribution.get("Copyright"):
            bundled["copyrightText"] = attribution["Copyright"]
        packages.append(bundled)
        relationships.append((built[QT]["SPDXID"], "CONTAINS", bundled["SPDXID"]))

    # The toolchain's runtime, linked in by -static.
    # Their license texts are Debian's copyright files of the packages that
    # installed them, in the zip's licenses/<name>/debian/copyright.
    for runtime in MINGW_RUNTIME:
        name, binary = runtime["name"], runtime["binary"]
        debian_version = dpkg_version(binary)
        version = upstream_version(debian_version)
        refs = [purl_debian(runtime["source"], debian_version)]
        if runtime["cpe"]:
            refs.insert(0, cpe(runtime["cpe"], version))
        part = package(name, version, runtime["license"], supplier="Organization: Debian",
                       sourceInfo=f"Debian package {binary} {debian_version}",
                       comment=f"Debian version {debian_version}",
                       externalRefs=refs, primaryPackagePurpose="LIBRARY")
        packages.append(part)
        relationships.append((exe["SPDXID"], "STATIC_LINK", part["SPDXID"]))
        if cli:
            relationships.append((cli["SPDXID"], "STATIC_LINK", part["SPDXID"]))

    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"pfxpack-{args.version}-win64",
        "documentNamespace":
            f"https://spdx.org/spdxdocs/pfxpack-{args.version}-win64-{args.commit}",
        "creationInfo": {
            "created": created,
            # The signing tool changed the exe after the build: a creator of
            # what the document describes, named as SPDX names tools.
            "creators": ["Organization: pfxpack", "Tool: pfxpack-make-sbom"] +
                        ([f"Tool: {args.signed_with.replace(' ', '-')}"] if args.signed_with else []),
        },
        "documentDescribes": [pfxpack["SPDXID"]],
        "packages": packages,
        "files": files,
        "relationships": [
            {"spdxElementId": r[0], "relationshipType": r[1], "relatedSpdxElement": r[2],
             **({"comment": r[3]} if len(r) > 3 else {})}
            for r in relationships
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
