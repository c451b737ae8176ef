#!/usr/bin/env python3
"""Checks pfxpack.spdx.json against the build it describes.

    check-sbom.py SPDX_JSON EXE DEPS [CLI_EXE]

Every version and hash in the document is compared with a source that the
document was not made from: the version header that each library of
libraries.tsv installed (or, where it installs none, its upstream
tarball's folder name), the version texts inside pfxpack.exe, the source
tarballs in the cache (hashed again, and read for the versions of the code
Qt builds in), Debian's patch series and patches inside its .debian.tar,
the symbol indexes of Qt's static libraries for which of Qt's third-party
code is built in, the license texts staged beside SPDX_JSON (each the same
bytes as in its tarball; every one must belong to a package, and every
package have its own), and dpkg for the toolchain. With CLI_EXE, the
document must also list pfxpack-cli.exe with its hash, statically linking
the libraries of sbomlib.CLI_LIBRARIES and the toolchain's runtime and
nothing else, and the exe must not hold Qt's version text. The facts are read from
the document's fields and relationships, never from its prose. Exits 1 and
names each mismatch.
"""
import glob
import hashlib
import json
import os
import re
import sys
import urllib.parse

from sbomlib import (CLI_LIBRARIES, LIBRARIES_TABLE, MINGW_RUNTIME, QT, QT_3RDPARTY_TABLE,
                     archive_symbols, debian_members, dpkg_copyright, dpkg_version, first_comment,
                     macro_version, project_homepage, read_record, read_table, source_location,
                     sources_folder, tar_members, top_folder)

failures = []


def fail(text):
    failures.append(text)


def expect(what, got, wanted):
    if got != wanted:
        fail(f"{what}: the document says {got!r}, the build used {wanted!r}")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def purls(package):
    return [r["referenceLocator"] for r in package.get("externalRefs", [])
            if r["referenceType"] == "purl"]


def debian_purl(source, version):
    return f"pkg:deb/debian/{source}@{urllib.parse.quote(version, safe='')}?arch=source"


def element_id(text):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", text)


def library_id(name):
    """The SPDXID of the package of one library of libraries.tsv."""
    return element_id("Package-" + name)


def qt_part_id(entry_id):
    """The SPDXID of the package of one qt_attribution.json entry."""
    return element_id(f"Package-{QT}-3rdparty-" + entry_id)


def checksum(element, algorithm):
    return next((c["checksumValue"] for c in element.get("checksums", [])
                 if c["algorithm"] == algorithm), None)


class Document:
    """The document's packages and files by SPDXID, and its relationships."""

    def __init__(self, doc):
        self.doc = doc
        self.packages = {p["SPDXID"]: p for p in doc["packages"]}
        self.files = {f["SPDXID"]: f for f in doc["files"]}
        self.relationships = [(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                              for r in doc["relationships"]]

    def related(self, element, kind):
        """The packages that ELEMENT has a KIND relationship to."""
        return [self.packages[b] for a, k, b in self.relationships
                if a == element and k == kind and b in self.packages]

    def inside(self, element):
        """The SPDXIDs that ELEMENT statically links or contains, and so on down."""
        found, todo = set(), [element]
        while todo:
            current = todo.pop()
            for a, kind, b in self.relationships:
                if a == current and kind in ("STATIC_LINK", "CONTAINS") and b not in found:
                    found.add(b)
                    todo.append(b)
        return found


def installed_version(deps, sources, record, row):
    """A library's version as its build installed it: the macro of its
    version header, or else the end of its upstream tarball's folder name."""
    if not row["version_header"]:
        return top_folder(os.path.join(sources, record[row["name"] + "_orig"])).rsplit("-", 1)[-1]
    path = os.path.join(deps, row["version_header"])
    if not os.path.exists(path):
        fail(f"{row['name']}'s version header {path} is not installed")
        return None
    with open(path, errors="replace") as f:
        version = macro_version(f.read(), row["version_macro"])
    if version is None:
        fail(f"{path} defines no {row['version_macro']}")
    return version


def check_sources(doc, main, sources, record, name, source_name):
    """The files a package was built from, hashed again, and the Debian
    version they belong to."""
    debian_version, debian = record[name + "_version"], record[name + "_debian"]
    used = {record[name + "_orig"]} | ({debian} if debian else set())
    source_files = doc.related(main["SPDXID"], "GENERATED_FROM")
    expect(f"{name}'s source files", sorted(p.get("packageFileName") for p in source_files),
           sorted(used))
    for p in source_files:
        expect(f"SHA-256 of {p['packageFileName']}", checksum(p, "SHA256"),
               sha256(os.path.join(sources, p["packageFileName"])))
        expect(f"Debian version of {p['packageFileName']}", p["versionInfo"], debian_version)
    # Debian's package URL names Debian's patched source; the upstream
    # tarball alone is named by the upstream package URL only.
    deb = [u for u in purls(main) if u.startswith("pkg:deb/")]
    if debian:
        expect(f"{name}'s Debian package URL", deb, [debian_purl(source_name, debian_version)])
    elif deb:
        fail(f"{name} is built from its upstream tarball alone, but the document names "
             f"Debian's build: {deb[0]}")


def check_patches(doc, main, sources, bom, record, name):
    """The patches applied, in order: Debian's series from its .debian.tar,
    less those that build-deps.sh recorded as skipped, each with its hash."""
    debian = record[name + "_debian"]
    applied = [doc.files[a] for a, kind, b in doc.relationships
               if kind == "PATCH_APPLIED" and b == main["SPDXID"] and a in doc.files]
    names = [f["fileName"].removeprefix("./debian/patches/") for f in applied]
    if not debian:
        expect(f"{name}'s applied patches", names, [])
        return
    texts = debian_members(os.path.join(sources, debian), {"debian/patches/series"} | {
        f["fileName"].removeprefix("./") for f in applied})
    series = texts.get("debian/patches/series", b"").decode("utf-8", "replace")
    with open(os.path.join(bom, name + "-patches")) as f:
        skipped = {line.split(" skipped: ")[0] for line in f if " skipped: " in line}
    expect(f"{name}'s applied patches", names,
           [line.split()[0] for line in series.splitlines()
            if line.strip() and not line.startswith("#") and line.split()[0] not in skipped])
    for patch in applied:
        expect(f"SHA-256 of {patch['fileName']}", checksum(patch, "SHA256"),
               hashlib.sha256(texts.get(patch["fileName"].removeprefix("./"), b"")).hexdigest())


def check_unfetched(doc, main, sources, record, name, source_name, exe_id):
    """A newer Debian version that the build could not download: a package
    that the built one is an ANCESTOR_OF, named by Debian's package URL, and
    not inside the exe; its source files that the cache holds hashed again."""
    unfetched = record.get(name + "_unfetched")
    newer = doc.related(main["SPDXID"], "ANCESTOR_OF")
    expect(f"{name}'s newer version that could not be downloaded",
           [[u for u in purls(p) if u.startswith("pkg:deb/")] for p in newer],
           [[debian_purl(source_name, unfetched)]] if unfetched else [])
    inside = doc.inside(exe_id)
    for p in newer:
        if p["SPDXID"] in inside:
            fail(f"{name} {p['versionInfo']}, which could not be downloaded, is in pfxpack.exe "
                 "according to the document")
        files = doc.related(p["SPDXID"], "GENERATED_FROM")
        if not files:
            fail(f"{name} {p['versionInfo']}, which could not be downloaded, lists no source files")
        for f in files:
            path = os.path.join(sources, f.get("packageFileName", ""))
            if os.path.isfile(path):
                expect(f"SHA-256 of {f['packageFileName']}", checksum(f, "SHA256"), sha256(path))


def check_library(doc, exe, deps, sources, bom, record, row, exe_id):
    """One library of libraries.tsv: statically linked, of the version its
    build installed, from the files and patches the cache holds."""
    name = row["name"]
    main = doc.packages.get(library_id(name))
    if main is None:
        fail(f"no package for {name}")
        return None
    if main["SPDXID"] not in {p["SPDXID"] for p in doc.related(exe_id, "STATIC_LINK")}:
        fail(f"{name} is not statically linked into pfxpack.exe in the document")
    version = installed_version(deps, sources, record, row)
    expect(f"{name}'s version", main["versionInfo"], version)
    if row["exe_text"] and version and row["exe_text"].format(version=version).encode() not in exe:
        fail(f"pfxpack.exe does not contain the text {row['exe_text'].format(version=version)}")
    expect(f"{name}'s upstream package URL",
           [u for u in purls(main) if u.split("@")[0] == row["purl"]],
           [f"{row['purl']}@{urllib.parse.quote(version or '', safe='')}"])
    if row["cpe"]:
        expect(f"{name}'s CPE", [r["referenceLocator"] for r in main.get("externalRefs", [])
                                 if r["referenceType"] == "cpe23Type"],
               [f"cpe:2.3:a:{row['cpe']}:{version}:*:*:*:*:*:*:*"])
    source_name = record[name + "_package"]
    check_sources(doc, main, sources, record, name, source_name)
    check_patches(doc, main, sources, bom, record, name)
    check_unfetched(doc, main, sources, record, name, source_name, exe_id)
    return version


def qt_symbols(tree):
    """The global symbols that Qt's static libraries for Windows define (its
    libraries and plugins; not those of the build machine's tools)."""
    symbols = set()
    for path in sorted(glob.glob(os.path.join(tree, "lib", "*.a")) +
                       glob.glob(os.path.join(tree, "plugins", "**", "*.a"), recursive=True)):
        defined, target = archive_symbols(path)
        if target:
            symbols |= defined
    return symbols


def check_qt_parts(doc, qt_tree, qt_tar, table):
    """The code Qt builds in: a package for each row whose symbol Qt's
    libraries define and for none other, each with its package URL, and the
    version its own header in the upstream tarball gives."""
    symbols = qt_symbols(qt_tree)
    headers = tar_members(qt_tar, {"src/3rdparty/" + row[column] for row in table
                                   for column in ("header", "license_text")
                                   if row[column] and qt_part_id(row["id"]) in doc.packages})
    extracted = {e["licenseId"]: e.get("extractedText")
                 for e in doc.doc.get("hasExtractedLicensingInfos", [])}
    for row in table:
        package = doc.packages.get(qt_part_id(row["id"]))
        if row["symbol"]:
            built = any(s.startswith(row["symbol"]) for s in symbols)
            if built and package is None:
                fail(f"Qt's libraries define {row['symbol']}: Qt's {row['id']} is built in, but "
                     "the document has no package for it")
            elif package is not None and not built:
                fail(f"the document has Qt's {row['id']}, but no library of Qt defines "
                     f"{row['symbol']}")
        if package is None:
            if row["feature"] is None and row["configure"] is None:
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
        if row["license_text"]:
            # The license its source file states: the table's, and a
            # LicenseRef-'s text is that statement.
            expect(f"the license of Qt's {row['id']}", package.get("licenseDeclared"),
                   row["license"])
            statement = first_comment(headers.get("src/3rdparty/" + row["license_text"],
                                                  b"").decode("utf-8", "replace"))
            if statement is None:
                fail(f"the tarball's {row['license_text']} opens with no comment")
            elif row["license"].startswith("LicenseRef-") and \
                    extracted.get(row["license"]) != statement:
                fail(f"the text of {row['license']} is not the first comment of "
                     f"{row['license_text']}")
        if row["header"]:
            text = macro_version(headers.get("src/3rdparty/" + row["header"], b"").decode(
                "utf-8", "replace"), row["macro"])
            if text is None:
                fail(f"the tarball's {row['header']} gives no {row['macro']}")
                continue
            expect(f"the version of Qt's {row['id']}", package["versionInfo"],
                   re.match(r"[0-9.]+", text).group(0))


def check_licenses(doc, licenses, sources, record, libraries, exe_id):
    """Every license text staged for the zip belongs to a package of the
    document and is the same bytes as in the tarball it came from; every
    library and every part of Qt in the document has its texts there."""
    rows = {row["name"]: row for row in libraries}
    qt_parts = {p["SPDXID"] for p in doc.related(library_id(QT), "CONTAINS")}
    shipped, staged, wanted, owners = set(), set(), {}, {}
    runtime = {part["name"]: part["binary"] for part in MINGW_RUNTIME}
    copied = {}
    for folder, _, entries in os.walk(licenses):
        for entry in entries:
            relative = os.path.relpath(os.path.join(folder, entry), licenses).replace(os.sep, "/")
            staged.add(relative)
            top, _, rest = relative.partition("/")
            row = rows.get(top)
            if top in runtime:
                if rest != "debian/copyright":
                    fail(f"licenses/{relative} belongs to no package")
                elif runtime[top] not in copied:
                    with open(dpkg_copyright(runtime[top]), "rb") as f:
                        copied[runtime[top]] = f.read()
                with open(os.path.join(licenses, relative), "rb") as f:
                    if rest == "debian/copyright" and f.read() != copied[runtime[top]]:
                        fail(f"licenses/{relative} is not Debian's copyright file of "
                             f"{runtime[top]}")
            elif row is None or library_id(top) not in doc.packages:
                fail(f"licenses/{relative} belongs to no package")
            elif rest in row["license_files"].split(","):
                wanted.setdefault((record[top + "_orig"], 1), {})[rest] = relative
            elif rest == "debian/copyright":
                if not record[top + "_debian"]:
                    fail(f"licenses/{relative}: {top} is built without Debian's changes")
                    continue
                wanted.setdefault((record[top + "_debian"], 0), {})[rest] = relative
            elif top == QT and re.fullmatch(r"3rdparty/[^/]+/[^/]+", rest):
                part_folder = rest.split("/")[1]
                if part_folder not in owners:
                    attribution = os.path.join(licenses, QT, "3rdparty", part_folder,
                                               "qt_attribution.json")
                    owners[part_folder] = None
                    if os.path.exists(attribution):
                        with open(attribution) as f:
                            data = json.loads(f.read(), strict=False)
                        owners[part_folder] = [item.get("Id", "") for item in
                                               (data if isinstance(data, list) else [data])]
                if owners[part_folder] is None:
                    fail(f"licenses/{relative}: no qt_attribution.json says whose it is")
                    continue
                for entry_id in owners[part_folder]:
                    shipped.add(qt_part_id(entry_id))
                    if qt_part_id(entry_id) not in qt_parts:
                        fail(f"licenses/{relative} belongs to {entry_id}, which is no "
                             f"package contained in {QT}")
                wanted.setdefault((record[QT + "_orig"], 1), {})["src/" + rest] = relative
            else:
                fail(f"licenses/{relative} belongs to no package")
    for name, row in rows.items():
        for text in row["license_files"].split(","):
            if library_id(name) in doc.packages and f"{name}/{text}" not in staged:
                fail(f"{name} is in pfxpack.exe, but the zip has no licenses/{name}/{text}")
    for part in sorted(qt_parts - shipped):
        fail(f"{doc.packages[part]['name']} is in Qt, but the zip has no license text for it")
    # Whatever else the exe links in has its texts in licenses/<name>/.
    folders = {relative.split("/")[0] for relative in staged}
    for linked in doc.related(exe_id, "STATIC_LINK"):
        if linked["name"] not in folders:
            fail(f"{linked['name']} is in pfxpack.exe, but the zip has no license text for it")
    for (tarball, strip), members in sorted(wanted.items()):
        path = os.path.join(sources, tarball)
        found = (debian_members(path, members) if strip == 0
                 else tar_members(path, set(members), strip))
        for member, relative in sorted(members.items()):
            with open(os.path.join(licenses, relative), "rb") as f:
                if f.read() != found.get(member):
                    fail(f"licenses/{relative} is not the file {member} of {tarball}")
    defined = {e["licenseId"] for e in doc.doc.get("hasExtractedLicensingInfos", [])
               if e.get("extractedText")}
    for p in doc.doc["packages"]:
        for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", p.get("licenseDeclared", "")):
            if ref not in defined:
                fail(f"{p['name']}'s license {ref} has no text in the document")


def check_cli(doc, cli_path, libraries, versions):
    """pfxpack-cli.exe: its hash, and what it links: the CLI libraries and the
    runtime, no Qt."""
    entry = next((f for f in doc.doc["files"] if f["fileName"] == "./pfxpack-cli.exe"), {})
    expect("pfxpack-cli.exe's SHA-256", checksum(entry, "SHA256"), sha256(cli_path))
    linked = {p["name"] for p in doc.related(entry.get("SPDXID"), "STATIC_LINK")}
    wanted = set(CLI_LIBRARIES) | {part["name"] for part in MINGW_RUNTIME}
    expect("what pfxpack-cli.exe statically links", sorted(linked), sorted(wanted))
    with open(cli_path, "rb") as f:
        cli = f.read()
    qt_row = next(row for row in libraries if row["name"] == QT)
    if versions.get(QT) and qt_row["exe_text"].format(version=versions[QT]).encode() in cli:
        fail("pfxpack-cli.exe holds Qt's version text")


def main():
    spdx_path, exe_path, deps = sys.argv[1:4]
    cli_path = sys.argv[4] if len(sys.argv) > 4 else None
    with open(spdx_path) as f:
        doc = Document(json.load(f))
    with open(exe_path, "rb") as f:
        exe = f.read()
    bom = os.path.join(deps, "bom")
    sources = sources_folder(deps)
    record = read_record(os.path.join(bom, "sources"))
    libraries = read_table(LIBRARIES_TABLE)

    # The document's own shape.
    expect("spdxVersion", doc.doc.get("spdxVersion"), "SPDX-2.3")
    ids = [p["SPDXID"] for p in doc.doc["packages"]] + [f["SPDXID"] for f in doc.doc["files"]]
    if len(ids) != len(set(ids)):
        fail("two elements share an SPDXID")
    known = set(ids) | {"SPDXRef-DOCUMENT"}
    for a, _, b in doc.relationships:
        for side in (a, b):
            if side not in known:
                fail(f"relationship names an unknown element {side}")
    for p in doc.doc["packages"]:
        for field in ("versionInfo", "licenseDeclared", "downloadLocation"):
            if not p.get(field):
                fail(f"package {p['name']} has no {field}")
        # Where a file was downloaded from is the operator's mirror, which
        # differs from build to build; the document names none but where
        # pfxpack's own source is.
        if p.get("downloadLocation") not in (None, "NOASSERTION", "NONE") and \
                p["SPDXID"] not in doc.doc.get("documentDescribes", []):
            fail(f"package {p['name']} names a download location: {p['downloadLocation']}")
        # SPDX 2.3, 7.8: a package whose files were not analysed contains none.
        if p.get("filesAnalyzed") is False:
            held = [b for a, kind, b in doc.relationships
                    if a == p["SPDXID"] and kind == "CONTAINS" and b in doc.files]
            if held or p.get("hasFiles"):
                fail(f"package {p['name']} has filesAnalyzed false, yet contains files "
                     f"{held or p['hasFiles']}")
    exe_entry = next((f for f in doc.doc["files"] if f["fileName"] == "./pfxpack.exe"), {})
    expect("pfxpack.exe's SHA-256", checksum(exe_entry, "SHA256"), sha256(exe_path))
    exe_id = exe_entry.get("SPDXID")

    # pfxpack itself: its source by repository and tag, its home page, and
    # the exe it generates.
    described = [doc.packages.get(e) for e in doc.doc.get("documentDescribes", [])]
    pfxpack = next((p for p in described if p and p["name"] == "pfxpack"), None)
    if pfxpack is None:
        fail("the document describes no package pfxpack")
    else:
        location = source_location(pfxpack["versionInfo"])
        expect("pfxpack's download location", pfxpack.get("downloadLocation"), location)
        expect("pfxpack's home page", pfxpack.get("homepage"), project_homepage())
        expect("pfxpack's package URL", purls(pfxpack),
               [f"pkg:generic/pfxpack@{urllib.parse.quote(pfxpack['versionInfo'], safe='')}"
                f"?vcs_url={urllib.parse.quote(location, safe='')}"])
        for name in ["pfxpack.exe"] + (["pfxpack-cli.exe"] if cli_path else []):
            entry = next((f for f in doc.doc["files"] if f["fileName"] == f"./{name}"), {})
            if (pfxpack["SPDXID"], "GENERATES", entry.get("SPDXID")) not in doc.relationships:
                fail(f"pfxpack does not GENERATE {name} in the document")

    # Each library: its version, identity, sources, patches, and a newer
    # version that could not be downloaded.
    versions = {row["name"]: check_library(doc, exe, deps, sources, bom, record, row, exe_id)
                for row in libraries}

    # The code Qt builds in, read from the tree that holds Qt's headers.
    qt_row = next(row for row in libraries if row["name"] == QT)
    check_qt_parts(doc, os.path.join(deps, qt_row["version_header"].split("/")[0]),
                   os.path.join(sources, record[QT + "_orig"]), read_table(QT_3RDPARTY_TABLE))

    check_licenses(doc, os.path.join(os.path.dirname(spdx_path), "licenses"), sources, record,
                   libraries, exe_id)

    # The toolchain's runtime, as dpkg knows it now.
    by_name = {p["name"]: p for p in doc.doc["packages"]}
    links = {p["SPDXID"] for p in doc.related(exe_id, "STATIC_LINK")}
    for name, package, source in ((part["name"], part["binary"], part["source"])
                                  for part in MINGW_RUNTIME):
        if name not in by_name:
            fail(f"no package {name}")
            continue
        expect(f"{name}'s Debian package URL",
               [u for u in purls(by_name[name]) if u.startswith("pkg:deb/")],
               [debian_purl(source, dpkg_version(package))])
        if by_name[name]["SPDXID"] not in links:
            fail(f"{name} is not statically linked into pfxpack.exe in the document")

    if cli_path:
        check_cli(doc, cli_path, libraries, versions)

    if failures:
        for text in failures:
            print("FAIL:", text, file=sys.stderr)
        sys.exit(1)
    print(f"bill of materials checked: {len(doc.doc['packages'])} packages, "
          f"{len(doc.doc['files'])} files; " +
          ", ".join(f"{name} {version}" for name, version in versions.items()))


if __name__ == "__main__":
    main()
