#!/usr/bin/env python3
"""Tests make-sbom.py and check-sbom.py on a small dependency cache made
here: an OpenSSL built from its upstream tarball alone, a qtbase with two
of Debian's patches, the code Qt builds in as qt-3rdparty.tsv lists it, and
a stand-in exe. The document made from it must pass the checker, and each
fault put into it afterwards must fail the checker with its own message.

    python3 tools/windows/sbom_test.py
"""
import copy
import hashlib
import io
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
OPENSSL_DEBIAN = "3.0.22-1~deb12u2"
QT_DEBIAN = "5.15.8+dfsg-11+deb12u3"
QT_DEBIAN_TAR = f"qtbase-opensource-src_{QT_DEBIAN}.debian.tar.xz"
MINGW = "10.0.0-3"

# What Qt's configure prints, as far as make-sbom reads it: JPEG is off, so
# its "Using system libjpeg ... no" builds nothing in.
SUMMARY = """\
Build options:
  Mode ................................... release
Support enabled for:
  Using system zlib ...................... no
Qt Core:
  DoubleConversion ....................... yes
    Using system DoubleConversion ........ no
  PCRE2 .................................. yes
    Using system PCRE2 ................... no
Qt Gui:
  HarfBuzz ............................... yes
    Using system HarfBuzz ................ no
  Image formats:
    JPEG ................................. no
      Using system libjpeg ............... no
    PNG .................................. yes
      Using system libpng ................ no
  Text formats:
    MarkdownReader ....................... yes
      Using system libmd4c ............... no
"""
HEADERS = {
    "zlib/src/zlib.h": '#define ZLIB_VERSION "1.2.11"\n',
    "libpng/png.h": '#define PNG_LIBPNG_VER_STRING "1.6.37"\n',
    "pcre2/src/pcre2.h": "#define PCRE2_MAJOR           10\n#define PCRE2_MINOR           39\n",
    "harfbuzz-ng/src/hb-version.h": '#define HB_VERSION_STRING "1.7.4"\n',
}
# In the order of the series, which is not the order of their names.
PATCHES = {"gnukfreebsd.diff": b"--- a/y\n+++ b/y\n", "CVE-2023-32763.diff": b"--- a/x\n+++ b/x\n"}


def table():
    rows = []
    with open(os.path.join(HERE, "qt-3rdparty.tsv")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                rows.append(line.rstrip("\n").split("\t"))
    return rows


def add(archive, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    archive.addfile(info, io.BytesIO(data))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def stanza(path, sources, version, names):
    lines = [f"Version: {version}", "Checksums-Sha256:"]
    for name in names:
        full = os.path.join(sources, name)
        lines.append(f" {sha256(full)} {os.path.getsize(full)} {name}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def make_cache(root):
    """The cache build-deps.sh leaves, a staged zip folder and an exe;
    returns (deps, stage folder, exe)."""
    sources = os.path.join(root, "sources")
    deps = os.path.join(root, "deps-test")
    bom = os.path.join(deps, "bom")
    os.makedirs(sources)
    # Attribution entries per folder, from the table.
    folders = {}
    for row in table():
        entry = {"Id": row[0], "Name": row[0] + " library", "Version": "2.0",
                 "LicenseId": "MIT", "License": "MIT License", "LicenseFile": "LICENSE"}
        if row[0] == "md4":
            del entry["Version"]  # as in Qt's own file
        if row[7] != "-":
            entry.update(LicenseId="Some License", License="Some License", LicenseFile="LICENSE.txt")
        folders.setdefault(row[1], []).append(entry)

    with tarfile.open(os.path.join(sources, "openssl_3.0.22.orig.tar.gz"), "w:gz") as t:
        add(t, "openssl-3.0.22/LICENSE.txt", b"Apache License 2.0\n")
    with tarfile.open(os.path.join(sources, "qtbase-opensource-src_5.15.8+dfsg.orig.tar.xz"),
                      "w:xz") as t:
        add(t, "qtbase-everywhere-src-5.15.8/LICENSE.LGPL3", b"LGPL 3\n")
        for path, text in HEADERS.items():
            add(t, "qtbase-everywhere-src-5.15.8/src/3rdparty/" + path, text.encode())
    with tarfile.open(os.path.join(sources, QT_DEBIAN_TAR), "w:xz") as t:
        add(t, "debian/patches/series", ("# upstream\n" + "\n".join(
            f"{name} -p1" for name in PATCHES) + "\n").encode())
        for name, data in PATCHES.items():
            add(t, "debian/patches/" + name, data)

    os.makedirs(bom)
    stanza(os.path.join(bom, f"openssl_{OPENSSL_DEBIAN}.stanza"), sources, OPENSSL_DEBIAN,
           ["openssl_3.0.22.orig.tar.gz"])
    stanza(os.path.join(bom, f"qtbase-opensource-src_{QT_DEBIAN}.stanza"), sources, QT_DEBIAN,
           ["qtbase-opensource-src_5.15.8+dfsg.orig.tar.xz", QT_DEBIAN_TAR])
    write(os.path.join(bom, "sources"), "\n".join([
        f"openssl_version={OPENSSL_DEBIAN}",
        f"openssl_stanza=openssl_{OPENSSL_DEBIAN}.stanza",
        "openssl_orig=openssl_3.0.22.orig.tar.gz",
        "openssl_debian=",
        f"qtbase_version={QT_DEBIAN}",
        f"qtbase_stanza=qtbase-opensource-src_{QT_DEBIAN}.stanza",
        "qtbase_orig=qtbase-opensource-src_5.15.8+dfsg.orig.tar.xz",
        f"qtbase_debian={QT_DEBIAN_TAR}",
        "mingw=12 x"]) + "\n")
    write(os.path.join(bom, "openssl-patches"), "")
    write(os.path.join(bom, "qtbase-patches"), "".join(name + "\n" for name in PATCHES))
    write(os.path.join(bom, "qtbase-config.summary"), SUMMARY)
    for folder, entries in folders.items():
        write(os.path.join(bom, "qtbase-3rdparty", folder, "qt_attribution.json"),
              json.dumps(entries))
    for path, text in HEADERS.items():
        write(os.path.join(bom, "qtbase-3rdparty", path), text)
    write(os.path.join(deps, "openssl/include/openssl/opensslv.h"),
          '# define OPENSSL_VERSION_STR "3.0.22"\n')
    write(os.path.join(deps, "qt/include/QtCore/qconfig.h"), '#define QT_VERSION_STR "5.15.8"\n')

    # The zip's folder as package.sh stages it.
    stage = os.path.join(root, "stage", "pfxpack-1.0.0-win64")
    write(os.path.join(stage, "licenses/openssl/LICENSE.txt"), "Apache License 2.0\n")
    write(os.path.join(stage, "licenses/qt/LICENSE.LGPL3"), "LGPL 3\n")
    for folder, entries in folders.items():
        licenses = os.path.join(stage, "licenses/qt/3rdparty", folder)
        write(os.path.join(licenses, "qt_attribution.json"), json.dumps(entries))
        for entry in entries:
            write(os.path.join(licenses, entry["LicenseFile"]), f"the license of {folder}\n")
    exe = os.path.join(root, "pfxpack.exe")
    with open(exe, "wb") as f:
        f.write(b"MZ...Qt 5.15.8 (x86_64-little_endian)...libpng version 1.6.37...")

    # dpkg-query for the toolchain's packages.
    bin_dir = os.path.join(root, "bin")
    write(os.path.join(bin_dir, "dpkg-query"), f"#!/bin/sh\nprintf '%s' '{MINGW}'\n")
    os.chmod(os.path.join(bin_dir, "dpkg-query"), 0o755)
    return deps, stage, exe, bin_dir


class BillOfMaterials(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.deps, cls.stage, cls.exe, bin_dir = make_cache(cls.tmp.name)
        cls.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                       SOURCE_DATE_EPOCH="1700000000")
        cls.spdx = os.path.join(cls.stage, "pfxpack.spdx.json")
        cls.run_script("make-sbom.py", "--exe", cls.exe, "--deps", cls.deps, "--version",
                       "1.0.0", "--commit", "0123abcd", "--output", cls.spdx, check=True)
        with open(cls.spdx) as f:
            cls.doc = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def run_script(cls, script, *args, check=False):
        result = subprocess.run([sys.executable, os.path.join(HERE, script), *args],
                                env=cls.env, capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError(f"{script} failed:\n{result.stderr}")
        return result

    def check(self, doc):
        """check-sbom.py's verdict on DOC, staged beside the license texts."""
        path = os.path.join(self.stage, "mutated.spdx.json")
        with open(path, "w") as f:
            json.dump(doc, f)
        return self.run_script("check-sbom.py", path, self.exe, self.deps)

    def element(self, doc, name):
        return next(e for e in doc["packages"] + doc["files"]
                    if e.get("name") == name or e.get("fileName") == name)

    def test_the_document_made_passes(self):
        result = self.check(self.doc)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_the_same_cache_gives_the_same_bytes(self):
        again = os.path.join(self.stage, "again.spdx.json")
        self.run_script("make-sbom.py", "--exe", self.exe, "--deps", self.deps, "--version",
                        "1.0.0", "--commit", "0123abcd", "--output", again, check=True)
        with open(self.spdx, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_what_the_document_says(self):
        doc = self.doc
        openssl = self.element(doc, "openssl")
        locators = [r["referenceLocator"] for r in openssl["externalRefs"]]
        self.assertIn("pkg:generic/openssl@3.0.22", locators)
        self.assertFalse(any(u.startswith("pkg:deb/") for u in locators))
        qtbase = self.element(doc, "qtbase")
        self.assertIn("pkg:deb/debian/qtbase-opensource-src@5.15.8%2Bdfsg-11%2Bdeb12u3"
                      "?arch=source&distro=debian-12",
                      [r["referenceLocator"] for r in qtbase["externalRefs"]])
        applied = [(r["spdxElementId"], r["relatedSpdxElement"]) for r in doc["relationships"]
                   if r["relationshipType"] == "PATCH_APPLIED"]
        self.assertEqual(applied, [
            ("SPDXRef-File-qtbase-patch-gnukfreebsd.diff", qtbase["SPDXID"]),
            ("SPDXRef-File-qtbase-patch-CVE-2023-32763.diff", qtbase["SPDXID"])])
        patch = self.element(doc, "./debian/patches/CVE-2023-32763.diff")
        self.assertIn({"algorithm": "SHA256", "checksumValue":
                       hashlib.sha256(PATCHES["CVE-2023-32763.diff"]).hexdigest()},
                      patch["checksums"])
        # libjpeg is not built in; the parts Qt always builds in are.
        names = {p["SPDXID"] for p in doc["packages"]}
        self.assertNotIn("SPDXRef-Package-qtbase-3rdparty-libjpeg", names)
        for part in ("zlib", "pcre2-sljit", "md4c", "sha3-keccak", "icc-sRGB-color-profile"):
            self.assertIn("SPDXRef-Package-qtbase-3rdparty-" + part, names)
        self.assertEqual(self.element(doc, "pcre2 library")["versionInfo"], "10.39")
        # No version, none in the package URL.
        self.assertEqual(self.element(doc, "md4 library")["externalRefs"][-1]["referenceLocator"],
                         "pkg:generic/qtbase-3rdparty/md4")
        # The license that SPDX has no identifier for, with its text.
        icc = self.element(doc, "icc-sRGB-color-profile library")
        self.assertEqual(icc["licenseDeclared"], "LicenseRef-ICC-sRGB-profile")
        self.assertEqual(doc["hasExtractedLicensingInfos"][0]["extractedText"],
                         "the license of icc\n")
        # No URL but the document's own name: no mirror's.
        self.assertNotIn("://", json.dumps(doc).replace(doc["documentNamespace"], ""))

    def test_checker_names_each_fault(self):
        def relationship(doc, kind):
            return [r for r in doc["relationships"] if r["relationshipType"] == kind]

        def drop_patch(doc):
            doc["relationships"].remove(relationship(doc, "PATCH_APPLIED")[1])

        def swap_patches(doc):
            first, second = relationship(doc, "PATCH_APPLIED")
            first["spdxElementId"], second["spdxElementId"] = (second["spdxElementId"],
                                                               first["spdxElementId"])

        def change_patch_hash(doc):
            patch = self.element(doc, "./debian/patches/gnukfreebsd.diff")
            patch["checksums"][1]["checksumValue"] = "0" * 64

        def change_tarball_hash(doc):
            self.element(doc, "openssl_3.0.22.orig.tar.gz")["checksums"][0]["checksumValue"] = \
                "0" * 64

        def claim_debian_build(doc):
            self.element(doc, "openssl")["externalRefs"].append(
                {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                 "referenceLocator": "pkg:deb/debian/openssl@3.0.22-1~deb12u2?arch=source"})

        def name_a_mirror(doc):
            self.element(doc, QT_DEBIAN_TAR)["downloadLocation"] = \
                "http://mirror.example/debian/pool/main/q/qtbase-opensource-src/" + QT_DEBIAN_TAR

        def change_debian_version(doc):
            self.element(doc, QT_DEBIAN_TAR)["versionInfo"] = "5.15.8+dfsg-11+deb12u2"

        def change_zlib_version(doc):
            self.element(doc, "zlib library")["versionInfo"] = "1.3"

        def drop_a_purl(doc):
            self.element(doc, "md4c library")["externalRefs"] = []

        def change_a_purl_version(doc):
            self.element(doc, "zlib library")["externalRefs"][1]["referenceLocator"] = \
                "pkg:generic/zlib@1.3"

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

        def change_exe_hash(doc):
            self.element(doc, "./pfxpack.exe")["checksums"][1]["checksumValue"] = "0" * 64

        cases = [
            (drop_patch, "qtbase's applied patches"),
            (swap_patches, "qtbase's applied patches"),
            (change_patch_hash, "SHA-256 of ./debian/patches/gnukfreebsd.diff"),
            (change_tarball_hash, "SHA-256 of openssl_3.0.22.orig.tar.gz"),
            (claim_debian_build, "openssl is built from its upstream tarball alone, but the "
                                 "document names Debian's build"),
            (name_a_mirror, f"package {QT_DEBIAN_TAR} names a download location"),
            (change_debian_version, f"Debian version of {QT_DEBIAN_TAR}"),
            (change_zlib_version, "zlib's version"),
            (drop_a_purl, "Qt's md4c has no package URL pkg:generic/md4c"),
            (change_a_purl_version, "the package URL pkg:generic/zlib@1.3 has another version"),
            (drop_icc, "licenses/qt/3rdparty/icc/LICENSE.txt belongs to icc-sRGB-color-profile, "
                       "which is no package contained in qtbase"),
            (drop_license_text, "LicenseRef-ICC-sRGB-profile has no text in the document"),
            (change_runtime_version, "libgcc's Debian package URL"),
            (change_exe_hash, "pfxpack.exe's SHA-256"),
        ]
        for mutate, message in cases:
            with self.subTest(mutate.__name__):
                doc = copy.deepcopy(self.doc)
                mutate(doc)
                result = self.check(doc)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stderr)

    def test_checker_finds_a_license_text_of_no_package(self):
        stray = os.path.join(self.stage, "licenses/qt/3rdparty/libjpeg/LICENSE")
        write(stray, "IJG\n")
        try:
            result = self.check(self.doc)
        finally:
            os.remove(stray)
            os.rmdir(os.path.dirname(stray))
        self.assertEqual(result.returncode, 1)
        self.assertIn("licenses/qt/3rdparty/libjpeg/LICENSE: no qt_attribution.json", result.stderr)

    def test_generator_refuses_what_the_table_does_not_list(self):
        attribution = os.path.join(self.deps, "bom/qtbase-3rdparty/tinycbor/qt_attribution.json")
        with open(attribution) as f:
            saved = f.read()
        try:
            write(attribution, json.dumps(json.loads(saved) + [{"Id": "tinycbor-extra"}]))
            result = self.run_script("make-sbom.py", "--exe", self.exe, "--deps", self.deps,
                                     "--version", "1.0.0", "--commit", "0", "--output",
                                     os.path.join(self.tmp.name, "x.json"))
        finally:
            write(attribution, saved)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("src/3rdparty/tinycbor has the entries", result.stderr)


if __name__ == "__main__":
    unittest.main()
