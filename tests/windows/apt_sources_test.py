#!/usr/bin/env python3
"""Tests apt-sources.py on apt source folders made here: both forms of
list, a security suite served from another mirror, entries that must be
left out, and a machine without the security suite.

    python3 tests/windows/apt_sources_test.py
"""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "windows",
                      "apt-sources.py")
SUITES = ["bookworm", "bookworm-updates", "bookworm-security"]

DEB822_MIRROR = """\
Types: deb
# a comment line between the fields
URIs: http://mirror.example.org/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb deb-src
URIs: https://security.mirror.example.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""
WANTED_MIRROR = """\
Types: deb-src
URIs: http://mirror.example.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://mirror.example.org/debian
Suites: bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: https://security.mirror.example.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""


class AptSources(unittest.TestCase):
    def run_on(self, files, *options, suites=SUITES):
        """apt-sources.py on an /etc/apt holding FILES {relative path: text},
        asked for SUITES; returns (exit status, what it wrote, its error
        output)."""
        with tempfile.TemporaryDirectory() as etc:
            os.makedirs(os.path.join(etc, "sources.list.d"))
            for name, text in files.items():
                with open(os.path.join(etc, name), "w") as f:
                    f.write(textwrap.dedent(text))
            output = os.path.join(etc, "out.sources")
            result = subprocess.run([sys.executable, SCRIPT, "--etc", etc, *options, output,
                                     *suites], capture_output=True, text=True)
            written = None
            if os.path.exists(output):
                with open(output) as f:
                    written = f.read()
        return result.returncode, written, result.stderr

    def test_sources_taken_from_the_machine(self):
        cases = [
            ("deb822, security from another mirror",
             {"sources.list.d/debian.sources": DEB822_MIRROR}, WANTED_MIRROR),
            ("one-line, options and comments",
             {"sources.list": """\
                # deb http://old.example/debian bookworm main
                deb [ arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] http://mirror.example.org/debian bookworm main contrib
                deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example.org/debian bookworm-updates main # updates
                deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] https://security.mirror.example.org/debian-security bookworm-security main
                """}, WANTED_MIRROR),
            ("both forms, an entry twice, one disabled, one without main, another suite",
             {"sources.list": """\
                deb http://proxy.example:3142/debian bookworm main
                deb-src http://proxy.example:3142/debian bookworm main
                deb http://proxy.example:3142/debian trixie main
                deb http://other.example/debian bookworm non-free
                """,
              "sources.list.d/security.sources": """\
                Types: deb
                URIs: http://proxy.example:3142/debian-security
                Suites: bookworm-security
                Components: main

                Enabled: no
                Types: deb
                URIs: http://disabled.example/debian
                Suites: bookworm-security
                Components: main
                """,
              "sources.list.d/other.list": "deb https://vendor.example/apt stable main\n"},
             """\
                Types: deb-src
                URIs: http://proxy.example:3142/debian
                Suites: bookworm
                Components: main

                Types: deb-src
                URIs: http://proxy.example:3142/debian-security
                Suites: bookworm-security
                Components: main
                """),
            ("a key written inline",
             {"sources.list.d/debian.sources": """\
                Types: deb
                URIs: http://mirror.example.org/debian
                Suites: bookworm bookworm-security
                Components: main
                Signed-By:
                 -----BEGIN PGP PUBLIC KEY BLOCK-----
                 .
                 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
                 -----END PGP PUBLIC KEY BLOCK-----
                """},
             """\
                Types: deb-src
                URIs: http://mirror.example.org/debian
                Suites: bookworm
                Components: main
                Signed-By:
                 -----BEGIN PGP PUBLIC KEY BLOCK-----
                 .
                 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
                 -----END PGP PUBLIC KEY BLOCK-----

                Types: deb-src
                URIs: http://mirror.example.org/debian
                Suites: bookworm-security
                Components: main
                Signed-By:
                 -----BEGIN PGP PUBLIC KEY BLOCK-----
                 .
                 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
                 -----END PGP PUBLIC KEY BLOCK-----
                """),
        ]
        for name, files, wanted in cases:
            with self.subTest(name):
                status, written, errors = self.run_on(files, "--optional", "bookworm-updates")
                self.assertEqual(status, 0, errors)
                self.assertEqual(written, textwrap.dedent(wanted))

    def test_another_release_from_the_same_mirrors(self):
        # trixie's suites come from the mirrors of bookworm's, each from the
        # one of its counterpart; an entry of trixie's own is kept.
        trixie = ["trixie", "trixie-updates", "trixie-security"]
        status, written, errors = self.run_on(
            {"sources.list.d/debian.sources": DEB822_MIRROR}, "--same-mirror", "bookworm=trixie",
            suites=trixie)
        self.assertEqual(status, 0, errors)
        self.assertEqual(written, WANTED_MIRROR.replace("bookworm", "trixie"))

        own = "deb http://trixie.example/debian trixie main\n"
        status, written, errors = self.run_on(
            {"sources.list.d/debian.sources": DEB822_MIRROR, "sources.list": own},
            "--same-mirror", "bookworm=trixie", suites=trixie)
        self.assertEqual(status, 0, errors)
        self.assertIn("URIs: http://trixie.example/debian\nSuites: trixie\n", written)
        self.assertNotIn("URIs: http://mirror.example.org/debian\nSuites: trixie\n", written)

        status, _, errors = self.run_on(
            {"sources.list": "deb http://m.example/debian bookworm main\n"},
            "--same-mirror", "bookworm=trixie", "--optional", "trixie-updates", suites=trixie)
        self.assertEqual(status, 1)
        self.assertIn("serves trixie-security", errors)

    def test_a_missing_suite_stops_the_build(self):
        cases = [
            ("no security suite", {"sources.list": "deb http://m.example/debian bookworm main\n"},
             ["--optional", "bookworm-updates"], "serves bookworm-security"),
            ("updates disabled and not optional", {"sources.list.d/s.sources": """\
                Types: deb
                URIs: http://m.example/debian
                Suites: bookworm bookworm-security
                Components: main

                Types: deb
                URIs: http://m.example/debian
                Suites: bookworm-updates
                Components: main
                Enabled: no
                """}, [], "serves bookworm-updates"),
            ("no sources at all", {}, [], "(read: nothing)"),
        ]
        for name, files, options, message in cases:
            with self.subTest(name):
                status, written, errors = self.run_on(files, *options)
                self.assertEqual(status, 1)
                self.assertIsNone(written)
                self.assertIn(message, errors)


if __name__ == "__main__":
    unittest.main()
