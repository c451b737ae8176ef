#!/usr/bin/env python3
"""The facts that the desktop entry, the AppStream metainfo, the Debian
packaging and the project's version each repeat must agree: the
application id and file names, the name, icon, program and categories,
the version and date of the latest release, the homepage, and the
screenshot taken at the release's tag."""
import argparse
import configparser
import email.utils
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

parser = argparse.ArgumentParser()
parser.add_argument("--source", type=pathlib.Path, required=True)
parser.add_argument("--id", required=True)
parser.add_argument("--version", required=True)
args = parser.parse_args()
dist = args.source / "dist"
failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: {got!r}, expected {want!r}")


desktop = configparser.ConfigParser(interpolation=None)
desktop.optionxform = str
desktop.read(dist / f"{args.id}.desktop", encoding="utf-8")
entry = desktop["Desktop Entry"]
metainfo = ET.parse(dist / f"{args.id}.metainfo.xml").getroot()

expect("metainfo id", metainfo.findtext("id"), args.id)
expect("launchable", metainfo.findtext("launchable[@type='desktop-id']"), f"{args.id}.desktop")
expect("name", metainfo.findtext("name"), entry["Name"])
expect("icon", metainfo.findtext("icon[@type='stock']"), entry["Icon"])
expect("binary", metainfo.findtext("provides/binary"), entry["Exec"].split()[0])
expect("categories", [c.text for c in metainfo.iterfind("categories/category")],
       [c for c in entry["Categories"].split(";") if c])

# debian/changelog's first line and its trailer line.
changelog = (args.source / "debian/changelog").read_text(encoding="utf-8")
head = re.match(r"pfxpack \(([^)]+)\)", changelog)
trailer = re.search(r"^ -- .+?>  (.+)$", changelog, re.M)
release = metainfo.find("releases/release")
expect("debian/changelog version", head and head.group(1), args.version)
expect("metainfo release", release.get("version"), args.version)
if trailer:
    day = email.utils.parsedate_to_datetime(trailer.group(1)).date().isoformat()
    expect("metainfo release date (debian/changelog's)", release.get("date"), day)
else:
    failures.append("debian/changelog has no trailer line")

control = (args.source / "debian/control").read_text(encoding="utf-8")
homepage = re.search(r"^Homepage: (.+)$", control, re.M)
expect("debian/control Homepage", homepage and homepage.group(1),
       metainfo.findtext("url[@type='homepage']"))

# The screenshot is the README's picture as the release's tag holds it.
image = metainfo.findtext("screenshots/screenshot[@type='default']/image") or ""
expect("screenshot", image.rsplit("/", 3)[-3:], [f"v{args.version}", "docs", "window.png"])
if "docs/window.png" not in (args.source / "README.md").read_text(encoding="utf-8"):
    failures.append("README.md no longer shows docs/window.png")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
