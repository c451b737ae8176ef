#!/usr/bin/env python3
"""Tests stage-licenses.py, make-sbom.py and check-sbom.py on a small
dependency cache made here from libraries.tsv: libraries built with
Debian's patches (qtbase, HarfBuzz, OpenSSL), libraries built from their
upstream tarball alone (libpng, PCRE2, double-conversion), newer Debian
versions that could not be downloaded (OpenSSL's with a tarball of its own,
zlib's sharing the built one's), Qt with its own PCRE2 and the code it
always builds in, but no md4c (its feature is off), static libraries that
say so, and a stand-in exe. The document made from it must pass the
checker, and each fault put into it afterwards must fail the checker with
its own message. The rule that decides what Qt builds in is tried on its
own on a table of configure summaries.

    python3 tests/windows/sbom_test.py
"""
import copy
import gzip
import hashlib
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest

# The scripts under test, in tools/windows/.
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "windows")
sys.path.insert(0, TOOLS)
import sbomlib  # noqa: E402

MINGW = "10.0.0-3"


class Library:
    """One library as build-deps.sh left it: the Debian version built, the
    upstream tarball's top folder, Debian's patches in the order of the
    series (None: the upstream tarball alone), a newer version whose files
    could not be downloaded, sharing the built one's tarball or not, and
    whether it is a "1.0" source package (Debian's changes as a .diff.gz)."""

    def __init__(self, debian_version, top, patches=None, unfetched=None, shares_orig=False,
                 format_10=False):
        self.debian_version, self.top, self.patches = debian_version, top, patches
        self.unfetched, self.shares_orig, self.format_10 = unfetched, shares_orig, format_10
        self.upstream = top.rsplit("-", 1)[1]


LIBRARIES = {
    "zlib": Library("1:1.3.dfsg+really1.3.1-1", "zlib-1.3.1", patches={},
                    unfetched="1:1.3.dfsg+really1.3.1-1+deb13u1", shares_orig=True),
    "libpng": Library("1.6.48-1+deb13u6", "libpng-1.6.48"),
    # A "1.0" source package, as Debian 13's security update of PCRE2 is.
    "pcre2": Library("10.46-1~deb13u3", "pcre2-10.46", patches={}, format_10=True),
    # Its CMakeLists.txt says 3.3.0; the release and its folder say 3.3.1.
    "doubleconversion": Library("3.3.1-1", "double-conversion-3.3.1"),
    "harfbuzz": Library("10.2.0-1+deb13u1", "harfbuzz-10.2.0",
                        patches={"0001-cmap-malloc-fail-test-5710.patch": b"--- a/c\n+++ b/c\n"}),
    "openssl": Library("3.5.7-1~deb13u2", "openssl-3.5.7",
                       patches={"debian-targets.patch": b"--- a/t\n+++ b/t\n"},
                       unfetched="3.5.10-1~deb13u1"),
    # In the order of the series, which is not the order of their names.
    "qtbase": Library("5.15.15+dfsg-6+deb13u1", "qtbase-everywhere-src-5.15.15",
                      patches={"gnukfreebsd.diff": b"--- a/y\n+++ b/y\n",
                               "CVE-2023-32763.diff": b"--- a/x\n+++ b/x\n"}),
}

# What Qt's configure prints, as far as the tools read it: the libraries
# from the system but PCRE2, and MarkdownReader off, whose "Using system
# libmd4c ... no" builds nothing in; nor does JPEG's.
SUMMARY = """\
Build options:
  Mode ................................... release
Qt modules and options:
  Qt Gui ................................. yes
  Qt Sql ................................. no
Support enabled for:
  Using system zlib ...................... yes
Qt Core:
  DoubleConversion ....................... yes
    Using system DoubleConversion ........ yes
  PCRE2 .................................. yes
    Using system PCRE2 ................... no
Qt Gui:
  HarfBuzz ............................... yes
    Using system HarfBuzz ................ yes
  Image formats:
    JPEG ................................. no
      Using system libjpeg ............... no
    PNG .................................. yes
      Using system libpng ................ yes
  Text formats:
    MarkdownReader ....................... no
      Using system libmd4c ............... no
Qt Sql Drivers:
  SQLite ................................. yes
    Using system provided SQLite ......... no
"""
# The versions of the code Qt carries, in its tarball and in bom/.
QT_HEADERS = {
    "zlib/src/zlib.h": '#define ZLIB_VERSION "1.3.1"\n',
    "libpng/png.h": '#define PNG_LIBPNG_VER_STRING "1.6.43"\n',
    "pcre2/src/pcre2.h": "#define PCRE2_MAJOR           10\n#define PCRE2_MINOR           42\n",
    "harfbuzz-ng/src/hb-version.h": '#define HB_VERSION_STRING "2.6.4"\n',
}
# The source files whose first comment states a license, in Qt's tarball.
QT_LICENSE_TEXTS = {
    "md4/md4.cpp": "/*\n * MD4 written in 2001 and placed in the public domain.\n */\nint md4;\n",
    "md5/md5.cpp": "/*\n * MD5: this code is in the public domain.\n */\nint md5;\n",
    "sha1/sha1.cpp": "/****\n** GNU Lesser General Public License Usage\n****/\nint sha1;\n",
}
# Debian's copyright files of the toolchain's packages.
DOC_ROOT = "usr/share/doc"
# Qt's static libraries: its own PCRE2, a Gui without md4c, and a build
# tool's library (ELF) that holds Qt's zlib and md4c, which is not Qt for
# Windows.
QT_ARCHIVES = {
    "lib/libqtpcre2.a": (["pcre2_compile_16", "pcre2_match_16"], True),
    "lib/libQt5Gui.a": (["_ZN7QWidget4showEv"], True),
    "lib/libQt5Bootstrap.a": (["z_deflate", "md_parse"], False),
    "plugins/platforms/libqwindows.a": (["qt_plugin_instance"], True),
}


def add(archive, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    archive.addfile(info, io.BytesIO(data))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def ar_archive(path, symbols, coff):
    """A static library with a GNU symbol index of SYMBOLS and one member,
    an x86-64 COFF object or an ELF one."""
    member = (b"\x64\x86" if coff else b"\x7fELF") + bytes(62)
    names = b"".join(s.encode() + b"\0" for s in symbols)
    size = 4 + 4 * len(symbols) + len(names)
    offset = 8 + 60 + size + size % 2
    index = struct.pack(">I", len(symbols)) + struct.pack(">I", offset) * len(symbols) + names

    def header(name, length):
        return f"{name:<16}{0:<12}{0:<6}{0:<6}{644:<8}{length:<10}`\n".encode()
    write(path, b"!<arch>\n" + header("/", size) + index + b"\n" * (size % 2) +
          header("x.o/", len(member)) + member)


def stanza(path, version, files):
    """An index stanza listing FILES, (name, path or None for a file that
    was never downloaded)."""
    lines = [f"Version: {version}", "Checksums-Sha256:"]
    for name, full in files:
        if full:
            lines.append(f" {sha256(full)} {os.path.getsize(full)} {name}")
        else:
            lines.append(f" {hashlib.sha256(name.encode()).hexdigest()} 1000 {name}")
    write(path, "\n".join(lines) + "\n")


def qt_attributions():
    """The attribution entries of each src/3rdparty folder, from the table."""
    folders = {}
    for row in sbomlib.read_table(sbomlib.QT_3RDPARTY_TABLE):
        entry = {"Id": row["id"], "Name": row["id"] + " library", "Version": "2.0",
                 "LicenseId": "MIT", "License": "MIT License", "LicenseFile": "LICENSE"}
        if row["id"] == "md4":
            del entry["Version"]  # as in Qt's own file
        if row["license_text"]:
            # Its license is stated in its source (QT_LICENSE_TEXTS).
            entry.update(LicenseId=None, License="Public Domain")
            del entry["LicenseFile"]
        elif row["license"]:
            entry.update(LicenseId="Some License", License="Some License",
                         LicenseFile="LICENSE.txt")
        folders.setdefault(row["folder"], []).append(entry)
    return folders


def make_cache(root):
    """The cache that build-deps.sh leaves, for every row of libraries.tsv;
    returns (deps, exe, folder of stand-in commands)."""
    sources = os.path.join(root, "sources")
    deps = os.path.join(root, "deps-test")
    bom = os.path.join(deps, "bom")
    os.makedirs(sources)
    record, exe = [], b"MZ..."
    for row in sbomlib.read_table(sbomlib.LIBRARIES_TABLE):
        name, source = row["name"], row["source"]
        lib = LIBRARIES[name]
        version = lib.debian_version.split(":", 1)[-1]
        orig = f"{source}_{version.rsplit('-', 1)[0]}.orig.tar.gz"
        with tarfile.open(os.path.join(sources, orig), "w:gz") as t:
            for text in row["license_files"].split(","):
                add(t, f"{lib.top}/{text}", f"{text} of {name}\n".encode())
            add(t, f"{lib.top}/CMakeLists.txt", f"project({name} VERSION 3.3.0)\n".encode())
            if name == sbomlib.QT:
                for folder, entries in qt_attributions().items():
                    base = f"{lib.top}/src/3rdparty/{folder}/"
                    add(t, base + "qt_attribution.json", json.dumps(entries).encode())
                    for entry in entries:
                        if "LicenseFile" in entry:
                            add(t, base + entry["LicenseFile"],
                                f"the license of {folder}\n".encode())
                    add(t, base + "README", b"not a license\n")
                for path, text in {**QT_HEADERS, **QT_LICENSE_TEXTS}.items():
                    add(t, f"{lib.top}/src/3rdparty/{path}", text.encode())
        used = [(orig, os.path.join(sources, orig))]
        debian = ""
        if lib.format_10:
            debian = f"{source}_{version}.diff.gz"
            copyright_text = f"Debian's copyright of {source}\n".encode()
            with gzip.open(os.path.join(sources, debian), "wb") as f:
                f.write(f"--- {lib.top}.orig/debian/copyright\n+++ {lib.top}/debian/copyright\n"
                        f"@@ -0,0 +1 @@\n+".encode() + copyright_text)
            used.append((debian, os.path.join(sources, debian)))
        elif lib.patches is not None:
            debian = f"{source}_{version}.debian.tar.xz"
            with tarfile.open(os.path.join(sources, debian), "w:xz") as t:
                add(t, "debian/copyright", f"Debian's copyright of {source}\n".encode())
                add(t, "debian/patches/series", ("# upstream\n" + "".join(
                    f"{patch} -p1\n" for patch in lib.patches)).encode())
                for patch, data in lib.patches.items():
                    add(t, "debian/patches/" + patch, data)
            used.append((debian, os.path.join(sources, debian)))
        stanza(os.path.join(bom, f"{source}_{version}.stanza"), lib.debian_version,
               used + [(f"{source}_{version}.dsc", None)])
        record += [f"{name}_package={source}", f"{name}_version={lib.debian_version}",
                   f"{name}_stanza={source}_{version}.stanza", f"{name}_orig={orig}",
                   f"{name}_debian={debian}"]
        newer = ""
        if lib.unfetched:
            newer = lib.unfetched.split(":", 1)[-1]
            newer_orig = (used[0] if lib.shares_orig else
                          (f"{source}_{newer.rsplit('-', 1)[0]}.orig.tar.gz", None))
            stanza(os.path.join(bom, f"{source}_{newer}.stanza"), lib.unfetched,
                   [newer_orig, (f"{source}_{newer}.debian.tar.xz", None),
                    (f"{source}_{newer}.dsc", None)])
        record += [f"{name}_unfetched={lib.unfetched or ''}",
                   f"{name}_unfetched_stanza={newer and f'{source}_{newer}.stanza'}"]
        write(os.path.join(bom, f"{name}-patches"), "".join(p + "\n" for p in lib.patches or ()))
        if row["version_header"]:
            macros = row["version_macro"].split(".")
            text = "".join(f"#define {macro} {number}\n"
                           for macro, number in zip(macros, lib.upstream.split(".")))
            if len(macros) == 1:
                text = f'# define {macros[0]} "{lib.upstream}"\n'
            write(os.path.join(deps, row["version_header"]), text)
        if row["exe_text"]:
            exe += b"..." + row["exe_text"].format(version=lib.upstream).encode()
    names = " ".join(row["name"] for row in sbomlib.read_table(sbomlib.LIBRARIES_TABLE))
    write(os.path.join(bom, "sources"), "\n".join(
        [f"libraries={names}"] + record + ["mingw=12 x"]) + "\n")

    write(os.path.join(bom, "qtbase-config.summary"), SUMMARY)
    for folder, entries in qt_attributions().items():
        write(os.path.join(bom, "qtbase-3rdparty", folder, "qt_attribution.json"),
              json.dumps(entries))
    for path, (symbols, coff) in QT_ARCHIVES.items():
        ar_archive(os.path.join(deps, "qt", path), symbols, coff)

    write(os.path.join(root, "pfxpack.exe"), exe + b"...")
    # The console program holds no Qt.
    write(os.path.join(root, "pfxpack-cli.exe"), b"MZ...OpenSSL...")
    for part in sbomlib.MINGW_RUNTIME:
        write(os.path.join(root, DOC_ROOT, part["binary"], "copyright"),
              f"Debian's copyright of {part['binary']}\n")
    # dpkg-query for the toolchain's packages.
    bin_dir = os.path.join(root, "bin")
    write(os.path.join(bin_dir, "dpkg-query"), f"#!/bin/sh\nprintf '%s' '{MINGW}'\n")
    os.chmod(os.path.join(bin_dir, "dpkg-query"), 0o755)
    return deps, os.path.join(root, "pfxpack.exe"), bin_dir


class BillOfMaterials(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.deps, cls.exe, bin_dir = make_cache(cls.tmp.name)
        cls.cli = os.path.join(os.path.dirname(cls.exe), "pfxpack-cli.exe")
        cls.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                       SOURCE_DATE_EPOCH="1700000000",
                       PFXPACK_DOC_ROOT=os.path.join(cls.tmp.name, DOC_ROOT))
        # The zip's folder as package.sh stages it.
        cls.stage = os.path.join(cls.tmp.name, "stage", "pfxpack-1.0.0-win64")
        cls.run_script("stage-licenses.py", "--deps", cls.deps, "--output",
                       os.path.join(cls.stage, "licenses"), check=True)
        cls.spdx = os.path.join(cls.stage, "pfxpack.spdx.json")
        cls.make_sbom(cls.spdx, check=True)
        with open(cls.spdx) as f:
            cls.doc = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def run_script(cls, script, *args, check=False):
        result = subprocess.run([sys.executable, os.path.join(TOOLS, script), *args],
                                env=cls.env, capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError(f"{script} failed:\n{result.stderr}")
        return result

    @classmethod
    def make_sbom(cls, output, check=False):
        return cls.run_script("make-sbom.py", "--exe", cls.exe, "--cli-exe", cls.cli, "--deps",
                              cls.deps, "--version", "1.0.0", "--commit", "0123abcd", "--output",
                              output, check=check)

    def check(self, doc, stage=None, cli=None):
        """check-sbom.py's verdict on DOC, staged beside the license texts."""
        path = os.path.join(stage or self.stage, "mutated.spdx.json")
        with open(path, "w") as f:
            json.dump(doc, f)
        return self.run_script("check-sbom.py", path, self.exe, self.deps, cli or self.cli)

    def element(self, doc, name):
        return next(e for e in doc["packages"] + doc["files"]
                    if e.get("name") == name or e.get("fileName") == name)

    def package_id(self, doc, spdx_id):
        return next(p for p in doc["packages"] if p["SPDXID"] == spdx_id)

    def test_the_document_made_passes(self):
        result = self.check(self.doc)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_console_program_with_qt_inside_fails(self):
        with_qt = os.path.join(self.tmp.name, "pfxpack-cli-with-qt.exe")
        write(with_qt, b"MZ...Qt " + LIBRARIES["qtbase"].upstream.encode() + b" (...")
        doc = copy.deepcopy(self.doc)
        self.element(doc, "./pfxpack-cli.exe")["checksums"][1]["checksumValue"] = \
            hashlib.sha256(open(with_qt, "rb").read()).hexdigest()
        result = self.check(doc, cli=with_qt)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("pfxpack-cli.exe holds Qt's version text", result.stderr)

    def test_the_same_cache_gives_the_same_bytes(self):
        again = os.path.join(self.stage, "again.spdx.json")
        self.make_sbom(again, check=True)
        with open(self.spdx, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_each_library_as_built(self):
        doc = self.doc
        relationships = [(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                         for r in doc["relationships"]]
        linked = {b for a, kind, b in relationships
                  if a == "SPDXRef-File-pfxpack.exe" and kind == "STATIC_LINK"}
        for name, lib in LIBRARIES.items():
            with self.subTest(name):
                package = self.package_id(doc, "SPDXRef-Package-" + name)
                self.assertIn(package["SPDXID"], linked)
                self.assertEqual(package["versionInfo"], lib.upstream)
                locators = [r["referenceLocator"] for r in package["externalRefs"]]
                debian = [u for u in locators if u.startswith("pkg:deb/")]
                if lib.patches is None:
                    self.assertEqual(debian, [])
                    self.assertIn("upstream tarball", package["sourceInfo"])
                    self.assertIn("alone", package["sourceInfo"])
                else:
                    self.assertEqual(len(debian), 1)
                    self.assertTrue(debian[0].endswith("?arch=source"), debian[0])
                self.assertEqual(len([u for u in locators if u.endswith("@" + lib.upstream)]),
                                 1, locators)
        harfbuzz = self.package_id(doc, "SPDXRef-Package-harfbuzz")
        self.assertIn("pkg:deb/debian/harfbuzz@10.2.0-1%2Bdeb13u1?arch=source",
                      [r["referenceLocator"] for r in harfbuzz["externalRefs"]])
        qtbase = self.package_id(doc, "SPDXRef-Package-qtbase")
        applied = [(a, b) for a, kind, b in relationships if kind == "PATCH_APPLIED"]
        self.assertEqual([a for a, b in applied if b == qtbase["SPDXID"]], [
            "SPDXRef-File-qtbase-patch-gnukfreebsd.diff",
            "SPDXRef-File-qtbase-patch-CVE-2023-32763.diff"])
        patch = self.element(doc, "./debian/patches/CVE-2023-32763.diff")
        self.assertIn({"algorithm": "SHA256", "checksumValue": hashlib.sha256(
            LIBRARIES["qtbase"].patches["CVE-2023-32763.diff"]).hexdigest()}, patch["checksums"])
        # No URL but the document's own name and pfxpack's own home and
        # source: no mirror's.
        pfxpack = copy.deepcopy(doc)
        del pfxpack["packages"][0]
        self.assertNotIn("://", json.dumps(pfxpack).replace(doc["documentNamespace"], ""))

    def test_a_newer_version_that_could_not_be_downloaded(self):
        doc = self.doc
        for name, built, newer, purl in [
                ("openssl", "3.5.7-1~deb13u2", "3.5.10-1~deb13u1",
                 "pkg:deb/debian/openssl@3.5.10-1~deb13u1?arch=source"),
                ("zlib", "1:1.3.dfsg+really1.3.1-1", "1:1.3.dfsg+really1.3.1-1+deb13u1",
                 "pkg:deb/debian/zlib@1%3A1.3.dfsg%2Breally1.3.1-1%2Bdeb13u1?arch=source")]:
            with self.subTest(name):
                source = name  # Debian names both source packages as the build does
                reason = (f"Debian lists {source} {newer}; its files could not be downloaded, "
                          f"so {built} was built")
                main = self.package_id(doc, "SPDXRef-Package-" + name)
                [ancestor] = [r for r in doc["relationships"]
                              if r["spdxElementId"] == main["SPDXID"]
                              and r["relationshipType"] == "ANCESTOR_OF"]
                self.assertEqual(ancestor["comment"], reason)
                self.assertEqual(main["annotations"][0]["comment"], reason)
                unfetched = self.package_id(doc, ancestor["relatedSpdxElement"])
                self.assertEqual([r["referenceLocator"] for r in unfetched["externalRefs"]],
                                 [purl])
                # Nothing points into it but its ancestor, and it is made of
                # the three files of its stanza.
                self.assertEqual([r["spdxElementId"] for r in doc["relationships"]
                                  if r["relatedSpdxElement"] == unfetched["SPDXID"]],
                                 [main["SPDXID"]])
                self.assertEqual(len([r for r in doc["relationships"]
                                      if r["spdxElementId"] == unfetched["SPDXID"]
                                      and r["relationshipType"] == "GENERATED_FROM"]), 3)
        self.assertNotIn("annotations", self.package_id(doc, "SPDXRef-Package-qtbase"))

    def test_what_qt_builds_in(self):
        doc = self.doc
        ids = {p["SPDXID"] for p in doc["packages"]}
        for part in ("pcre2", "pcre2-sljit", "sha3-keccak", "icc-sRGB-color-profile"):
            self.assertIn("SPDXRef-Package-qtbase-3rdparty-" + part, ids)
        for part in ("zlib", "libpng", "harfbuzz-ng", "doubleconversion", "md4c"):
            self.assertNotIn("SPDXRef-Package-qtbase-3rdparty-" + part, ids)
        self.assertEqual(self.element(doc, "pcre2 library")["versionInfo"], "10.42")
        # No version, none in the package URL.
        self.assertEqual(self.element(doc, "md4 library")["externalRefs"][-1]["referenceLocator"],
                         "pkg:generic/qtbase-3rdparty/md4")
        # The license that SPDX has no identifier for, with its text.
        icc = self.element(doc, "icc-sRGB-color-profile library")
        self.assertEqual(icc["licenseDeclared"], "LicenseRef-ICC-sRGB-profile")
        texts = {e["licenseId"]: e["extractedText"] for e in doc["hasExtractedLicensingInfos"]}
        self.assertEqual(texts["LicenseRef-ICC-sRGB-profile"], "the license of icc\n")
        # Licenses that the source files state, the public domain's with the
        # statement as its text.
        self.assertEqual(self.element(doc, "md4 library")["licenseDeclared"],
                         "LicenseRef-md4-public-domain")
        self.assertEqual(texts["LicenseRef-md4-public-domain"],
                         "MD4 written in 2001 and placed in the public domain.\n")
        self.assertEqual(texts["LicenseRef-md5-public-domain"],
                         "MD5: this code is in the public domain.\n")
        self.assertEqual(self.element(doc, "sha1 library")["licenseDeclared"],
                         "LGPL-3.0-only OR GPL-2.0-only OR GPL-3.0-only")

    def test_pfxpack_names_its_source(self):
        doc = self.doc
        pfxpack = self.package_id(doc, "SPDXRef-Package-pfxpack")
        self.assertEqual(doc["documentDescribes"], [pfxpack["SPDXID"]])
        location = sbomlib.source_location("1.0.0")
        self.assertRegex(location, r"^git\+https://.+\.git@v1\.0\.0$")
        self.assertEqual(pfxpack["downloadLocation"], location)
        self.assertEqual(pfxpack["homepage"], sbomlib.project_homepage())
        self.assertEqual(pfxpack["externalRefs"][0]["referenceLocator"],
                         "pkg:generic/pfxpack@1.0.0?vcs_url=" +
                         location.replace(":", "%3A").replace("/", "%2F").replace("+", "%2B")
                         .replace("@", "%40"))
        # A package of unanalysed files contains none (SPDX 2.3, 7.8): it
        # generates the exe.
        self.assertFalse(pfxpack["filesAnalyzed"])
        relationships = {(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                         for r in doc["relationships"]}
        self.assertIn((pfxpack["SPDXID"], "GENERATES", "SPDXRef-File-pfxpack.exe"), relationships)
        self.assertFalse({r for r in relationships
                          if r[0] == pfxpack["SPDXID"] and r[1] == "CONTAINS"})

    def test_the_license_texts_staged(self):
        staged = set()
        for folder, _, entries in os.walk(os.path.join(self.stage, "licenses")):
            staged |= {os.path.relpath(os.path.join(folder, e), os.path.join(
                self.stage, "licenses")) for e in entries}
        wanted = set()
        for row in sbomlib.read_table(sbomlib.LIBRARIES_TABLE):
            wanted |= {f"{row['name']}/{text}" for text in row["license_files"].split(",")}
            if LIBRARIES[row["name"]].patches is not None:
                wanted.add(f"{row['name']}/debian/copyright")
        # Qt's third-party folders whose code is built in, nothing else.
        for folder, entries in qt_attributions().items():
            if folder in ("pcre2", "easing", "freebsd", "md4", "md5", "rfc6234", "sha1", "sha3",
                          "tinycbor", "icc"):
                wanted.add(f"qtbase/3rdparty/{folder}/qt_attribution.json")
                wanted |= {f"qtbase/3rdparty/{folder}/{e['LicenseFile']}" for e in entries
                           if "LicenseFile" in e}
        # The toolchain's runtime: Debian's copyright file of its package.
        for part in sbomlib.MINGW_RUNTIME:
            wanted.add(f"{part['name']}/debian/copyright")
            with open(os.path.join(self.stage, "licenses", part["name"], "debian",
                                   "copyright")) as f:
                self.assertEqual(f.read(), f"Debian's copyright of {part['binary']}\n")
        self.assertEqual(staged, wanted)

    def test_checker_names_each_fault(self):
        def relationship(doc, kind, source=None):
            return [r for r in doc["relationships"] if r["relationshipType"] == kind
                    and source in (None, r["spdxElementId"])]

        def drop_patch(doc):
            doc["relationships"].remove(relationship(doc, "PATCH_APPLIED")[-1])

        def swap_patches(doc):
            first, second = relationship(doc, "PATCH_APPLIED")[-2:]
            first["spdxElementId"], second["spdxElementId"] = (second["spdxElementId"],
                                                               first["spdxElementId"])

        def change_patch_hash(doc):
            patch = self.element(doc, "./debian/patches/gnukfreebsd.diff")
            patch["checksums"][1]["checksumValue"] = "0" * 64

        def change_tarball_hash(doc):
            self.element(doc, "libpng1.6_1.6.48.orig.tar.gz")["checksums"][0]["checksumValue"] = \
                "0" * 64

        def claim_debian_build(doc):
            self.package_id(doc, "SPDXRef-Package-libpng")["externalRefs"].append(
                {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                 "referenceLocator": "pkg:deb/debian/libpng1.6@1.6.48-1%2Bdeb13u6?arch=source"})

        def name_a_mirror(doc):
            tarball = "qtbase-opensource-src_5.15.15+dfsg-6+deb13u1.debian.tar.xz"
            self.element(doc, tarball)["downloadLocation"] = \
                "http://mirror.example/debian/pool/main/q/qtbase-opensource-src/" + tarball

        def change_debian_version(doc):
            self.element(doc, "harfbuzz_10.2.0-1+deb13u1.debian.tar.xz")["versionInfo"] = \
                "10.2.0-1"

        def change_library_version(doc):
            self.package_id(doc, "SPDXRef-Package-zlib")["versionInfo"] = "1.3"

        def change_version_without_header(doc):
            self.package_id(doc, "SPDXRef-Package-doubleconversion")["versionInfo"] = "3.3.0"

        def change_upstream_purl(doc):
            refs = self.package_id(doc, "SPDXRef-Package-pcre2")["externalRefs"]
            refs[-1]["referenceLocator"] = "pkg:generic/pcre2@10.45"

        def unlink_a_library(doc):
            doc["relationships"].remove(next(
                r for r in relationship(doc, "STATIC_LINK")
                if r["relatedSpdxElement"] == "SPDXRef-Package-harfbuzz"))

        def forget_the_unfetched(doc):
            doc["relationships"].remove(
                relationship(doc, "ANCESTOR_OF", "SPDXRef-Package-openssl")[0])

        def link_the_unfetched(doc):
            newer = relationship(doc, "ANCESTOR_OF", "SPDXRef-Package-openssl")[0]
            doc["relationships"].append({"spdxElementId": "SPDXRef-File-pfxpack.exe",
                                         "relationshipType": "STATIC_LINK",
                                         "relatedSpdxElement": newer["relatedSpdxElement"]})

        def change_unfetched_shared_hash(doc):
            newer = relationship(doc, "ANCESTOR_OF", "SPDXRef-Package-zlib")[0]
            made_of = relationship(doc, "GENERATED_FROM", newer["relatedSpdxElement"])
            orig = next(p for p in (self.package_id(doc, r["relatedSpdxElement"]) for r in made_of)
                        if p["packageFileName"].endswith(".orig.tar.gz"))
            orig["checksums"][0]["checksumValue"] = "0" * 64

        def claim_md4c(doc):
            md4c = "SPDXRef-Package-qtbase-3rdparty-md4c"
            purl = {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                    "referenceLocator": "pkg:generic/md4c@0.4.8"}
            doc["packages"].append({"name": "md4c", "SPDXID": md4c, "versionInfo": "0.4.8",
                                    "downloadLocation": "NOASSERTION", "licenseDeclared": "MIT",
                                    "externalRefs": [purl]})
            doc["relationships"].append({"spdxElementId": "SPDXRef-Package-qtbase",
                                         "relationshipType": "CONTAINS",
                                         "relatedSpdxElement": md4c})

        def drop_qt_pcre2(doc):
            doc["packages"].remove(self.element(doc, "pcre2 library"))
            doc["relationships"] = [r for r in doc["relationships"] if r["relatedSpdxElement"]
                                    != "SPDXRef-Package-qtbase-3rdparty-pcre2"]

        def change_qt_part_version(doc):
            self.element(doc, "pcre2 library")["versionInfo"] = "10.39"

        def drop_a_purl(doc):
            self.element(doc, "md5 library")["externalRefs"] = []

        def change_a_purl_version(doc):
            self.element(doc, "sha1 library")["externalRefs"][-1]["referenceLocator"] = \
                "pkg:generic/qtbase-3rdparty/sha1@1.9"

        def drop_icc(doc):
            icc = self.element(doc, "icc-sRGB-color-profile library")
            doc["packages"].remove(icc)
            doc["relationships"] = [r for r in doc["relationships"]
                                    if r["relatedSpdxElement"] != icc["SPDXID"]]

        def drop_license_text(doc):
            del doc["hasExtractedLicensingInfos"]

        def change_runtime_version(doc):
            refs = self.element(doc, "libgcc")["externalRefs"]
            refs[-1]["referenceLocator"] = refs[-1]["referenceLocator"].replace(MINGW, "9.0")

        def contain_the_exe(doc):
            for r in relationship(doc, "GENERATES", "SPDXRef-Package-pfxpack"):
                r["relationshipType"] = "CONTAINS"

        def drop_the_source_location(doc):
            self.package_id(doc, "SPDXRef-Package-pfxpack")["downloadLocation"] = "NOASSERTION"

        def change_a_stated_license_text(doc):
            for entry in doc["hasExtractedLicensingInfos"]:
                if entry["licenseId"] == "LicenseRef-md5-public-domain":
                    entry["extractedText"] = "MD5\n"

        def change_a_stated_license(doc):
            self.element(doc, "sha1 library")["licenseDeclared"] = "NOASSERTION"

        def change_exe_hash(doc):
            self.element(doc, "./pfxpack.exe")["checksums"][1]["checksumValue"] = "0" * 64

        def change_cli_hash(doc):
            self.element(doc, "./pfxpack-cli.exe")["checksums"][1]["checksumValue"] = "0" * 64

        def link_qt_into_the_cli(doc):
            doc["relationships"].append({"spdxElementId": "SPDXRef-File-pfxpack-cli.exe",
                                         "relationshipType": "STATIC_LINK",
                                         "relatedSpdxElement": "SPDXRef-Package-qtbase"})

        def unlink_openssl_from_the_cli(doc):
            doc["relationships"] = [r for r in doc["relationships"]
                                    if (r["spdxElementId"], r["relatedSpdxElement"]) !=
                                    ("SPDXRef-File-pfxpack-cli.exe", "SPDXRef-Package-openssl")]

        cases = [
            (drop_patch, "qtbase's applied patches"),
            (swap_patches, "qtbase's applied patches"),
            (change_patch_hash, "SHA-256 of ./debian/patches/gnukfreebsd.diff"),
            (change_tarball_hash, "SHA-256 of libpng1.6_1.6.48.orig.tar.gz"),
            (claim_debian_build, "libpng is built from its upstream tarball alone, but the "
                                 "document names Debian's build"),
            (name_a_mirror, "names a download location: http://mirror.example/"),
            (change_debian_version, "Debian version of harfbuzz_10.2.0-1+deb13u1.debian.tar.xz"),
            (change_library_version, "zlib's version: the document says '1.3', the build used "
                                     "'1.3.1'"),
            (change_version_without_header, "doubleconversion's version: the document says "
                                            "'3.3.0', the build used '3.3.1'"),
            (change_upstream_purl, "pcre2's upstream package URL"),
            (unlink_a_library, "harfbuzz is not statically linked into pfxpack.exe"),
            (forget_the_unfetched, "openssl's newer version that could not be downloaded"),
            (link_the_unfetched, "openssl 3.5.10, which could not be downloaded, is in "
                                 "pfxpack.exe"),
            (change_unfetched_shared_hash, "SHA-256 of zlib_1.3.dfsg+really1.3.1.orig.tar.gz"),
            (claim_md4c, "the document has Qt's md4c, but no library of Qt defines md_parse"),
            (drop_qt_pcre2, "Qt's libraries define pcre2_compile_16: Qt's pcre2 is built in"),
            (change_qt_part_version, "the version of Qt's pcre2"),
            (drop_a_purl, "Qt's md5 has no package URL pkg:generic/qtbase-3rdparty/md5"),
            (change_a_purl_version, "the package URL pkg:generic/qtbase-3rdparty/sha1@1.9 has "
                                    "another version"),
            (drop_icc, "licenses/qtbase/3rdparty/icc/LICENSE.txt belongs to "
                       "icc-sRGB-color-profile, which is no package contained in qtbase"),
            (drop_license_text, "LicenseRef-ICC-sRGB-profile has no text in the document"),
            (change_runtime_version, "libgcc's Debian package URL"),
            (change_exe_hash, "pfxpack.exe's SHA-256"),
            (change_cli_hash, "pfxpack-cli.exe's SHA-256"),
            (link_qt_into_the_cli, "what pfxpack-cli.exe statically links"),
            (unlink_openssl_from_the_cli, "what pfxpack-cli.exe statically links"),
            (contain_the_exe, "package pfxpack has filesAnalyzed false, yet contains files"),
            (contain_the_exe, "pfxpack does not GENERATE pfxpack.exe"),
            (contain_the_exe, "pfxpack does not GENERATE pfxpack-cli.exe"),
            (drop_the_source_location, "pfxpack's download location"),
            (change_a_stated_license_text, "the text of LicenseRef-md5-public-domain is not the "
                                           "first comment of md5/md5.cpp"),
            (change_a_stated_license, "the license of Qt's sha1"),
        ]
        for mutate, message in cases:
            with self.subTest(mutate.__name__):
                doc = copy.deepcopy(self.doc)
                mutate(doc)
                result = self.check(doc)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stderr)

    def test_checker_names_each_license_fault(self):
        cases = [
            ("qtbase/3rdparty/libjpeg/LICENSE", "IJG\n",
             "licenses/qtbase/3rdparty/libjpeg/LICENSE: no qt_attribution.json"),
            ("zlib/LICENSE", "another text\n",
             "licenses/zlib/LICENSE is not the file LICENSE of zlib_1.3.dfsg+really1.3.1.orig"),
            ("qtbase/debian/copyright", "another text\n",
             "licenses/qtbase/debian/copyright is not the file debian/copyright"),
            ("pcre2/LICENCE.md", None, "pcre2 is in pfxpack.exe, but the zip has no "
                                       "licenses/pcre2/LICENCE.md"),
            ("libpng/debian/copyright", "Debian's copyright\n",
             "licenses/libpng/debian/copyright: libpng is built without Debian's changes"),
            ("md4c/LICENSE", "MIT\n", "licenses/md4c/LICENSE belongs to no package"),
            ("winpthreads/debian/copyright", "another text\n",
             "licenses/winpthreads/debian/copyright is not Debian's copyright file of "
             "mingw-w64-x86-64-dev"),
            ("libgcc/debian/copyright", None,
             "libgcc is in pfxpack.exe, but the zip has no license text for it"),
        ]
        for path, text, message in cases:
            with self.subTest(path):
                stage = os.path.join(self.tmp.name, "license-fault")
                shutil.rmtree(stage, ignore_errors=True)
                shutil.copytree(os.path.join(self.stage, "licenses"),
                                os.path.join(stage, "licenses"))
                if text is None:
                    os.remove(os.path.join(stage, "licenses", path))
                else:
                    write(os.path.join(stage, "licenses", path), text)
                result = self.check(self.doc, stage)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stderr)

    def test_generator_refuses_what_the_tables_do_not_list(self):
        bom = os.path.join(self.deps, "bom")
        attribution = os.path.join(bom, "qtbase-3rdparty/tinycbor/qt_attribution.json")
        with open(attribution) as f:
            entries = json.load(f)
        cases = [
            (attribution, json.dumps(entries + [{"Id": "tinycbor-extra"}]),
             "src/3rdparty/tinycbor has the entries"),
            (os.path.join(bom, "qtbase-config.summary"),
             SUMMARY + "Qt Gui:\n  Foo ......... yes\n    Using system libfoo ..... no\n",
             "bundled libraries that qt-3rdparty.tsv does not list: libfoo"),
            (os.path.join(bom, "sources"), None, "libraries.tsv lists"),
        ]
        for path, text, message in cases:
            with self.subTest(message):
                with open(path) as f:
                    saved = f.read()
                if text is None:
                    text = saved.replace("libraries=zlib ", "libraries=")
                try:
                    write(path, text)
                    result = self.make_sbom(os.path.join(self.tmp.name, "x.json"))
                finally:
                    write(path, saved)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)


class WhatQtBuildsIn(unittest.TestCase):
    """A row of qt-3rdparty.tsv is built in when its feature is on and Qt
    does not use the system's copy."""

    def built_in(self, summary):
        lines = sbomlib.summary_lines(summary)
        return {row["id"] for row in sbomlib.qt_rows_built_in(lines, self.table)
                if row["configure"]}

    def setUp(self):
        self.table = sbomlib.read_table(sbomlib.QT_3RDPARTY_TABLE)

    def summary(self, markdown, md4c, zlib="yes"):
        return SUMMARY.replace("MarkdownReader ....................... no",
                               f"MarkdownReader ....................... {markdown}") \
            .replace("Using system libmd4c ............... no",
                     f"Using system libmd4c ............... {md4c}") \
            .replace("Using system zlib ...................... yes",
                     f"Using system zlib ...................... {zlib}")

    def test_a_row_needs_its_feature_on_and_no_system_copy(self):
        cases = [
            # MarkdownReader, Using system libmd4c, Using system zlib
            (("no", "no", "yes"), {"pcre2", "pcre2-sljit"}),
            (("yes", "no", "yes"), {"pcre2", "pcre2-sljit", "md4c"}),
            (("yes", "yes", "yes"), {"pcre2", "pcre2-sljit"}),
            (("no", "no", "no"), {"pcre2", "pcre2-sljit", "zlib"}),
        ]
        for values, wanted in cases:
            with self.subTest(values):
                self.assertEqual(self.built_in(self.summary(*values)), wanted)

    def test_a_line_that_the_table_names_must_be_there_once(self):
        for summary in (SUMMARY.replace("    MarkdownReader ....................... no\n", ""),
                        SUMMARY + "  PNG .................................. yes\n"):
            with self.subTest(summary[-60:]):
                with self.assertRaises(SystemExit):
                    self.built_in(summary)


class DebianChangesOfAFormat10Package(unittest.TestCase):
    """A "1.0" source package brings its debian/ folder as files that its
    .diff.gz creates; the readers take them from there as from a
    .debian.tar."""

    DIFF = (b"--- p-1.orig/debian/copyright\n"
            b"+++ p-1/debian/copyright\n"
            b"@@ -0,0 +1,3 @@\n"
            b"+Format: x\n"
            b"+\n"
            b"+License: MIT\n"
            b"--- p-1.orig/debian/source/format\n"
            b"+++ p-1/debian/source/format\t2025-01-01\n"
            b"@@ -0,0 +1 @@\n"
            b"+1.0\n"
            b"\\ No newline at end of file\n"
            b"--- p-1.orig/src/a.c\n"
            b"+++ p-1/src/a.c\n"
            b"@@ -1,2 +1,2 @@\n"
            b" int a;\n"
            b"-int b;\n"
            b"+int c;\n")

    def members(self, wanted):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "p_1-1.diff.gz")
            with gzip.open(path, "wb") as f:
                f.write(self.DIFF)
            return sbomlib.debian_members(path, wanted)

    def test_the_files_that_the_diff_creates(self):
        self.assertEqual(self.members({"debian/copyright", "debian/source/format",
                                       "debian/patches/series"}),
                         {"debian/copyright": b"Format: x\n\nLicense: MIT\n",
                          "debian/source/format": b"1.0"})

    def test_a_file_that_the_diff_changes_is_refused(self):
        with self.assertRaises(SystemExit):
            self.members({"src/a.c"})

    def test_other_kinds_of_file_are_refused(self):
        with self.assertRaises(SystemExit):
            sbomlib.debian_members("p_1-1.debian.zip", {"debian/copyright"})



class DebianDiff(unittest.TestCase):
    """The files a format-1.0 .diff.gz creates, read from a diff that also
    changes a file: a changed file's hunks end by both sides' counts, so
    an added line that reads "++ x" is not taken for a file header."""

    DIFF = b"""--- a/x.c
+++ b/x.c
@@ -1,3 +1,2 @@
 a
-b
-c
@@ -10,2 +9,3 @@
 q
+r
+++ weird
--- /dev/null
+++ b/debian/new.txt
@@ -0,0 +1,2 @@
+hello
+world
\\ No newline at end of file
"""

    def test_created_files_after_a_changed_one(self):
        self.assertEqual(sbomlib.diff_created_files(self.DIFF, {"debian/new.txt"}),
                         {"debian/new.txt": b"hello\nworld"})

    def test_an_added_line_is_no_header(self):
        diff = b"""--- a/x.c
+++ b/x.c
@@ -1,2 +1,2 @@
 a
-b
+++ b/debian/new.txt
"""
        self.assertEqual(sbomlib.diff_created_files(diff, {"debian/new.txt"}), {})

    def test_a_changed_file_is_refused(self):
        with self.assertRaises(SystemExit):
            sbomlib.diff_created_files(self.DIFF, {"x.c"})


if __name__ == "__main__":
    unittest.main()
