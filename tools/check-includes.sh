#!/usr/bin/env bash
# The layers of convert/, checked on the include lines alone. A unit is a
# header together with every source file that implements it: foo.cpp beside
# foo.h, and the files whose names extend foo's with an underscore
# (platform_common.h, platform_linux.cpp beside platform.h); for a source
# without a header of its own name, the header of ours
# on its first include line (crypto/pbkdf2.cpp implements crypto/kdf.h),
# else the first header of its own folder that it includes, else the first header
# of ours (crypto/secure_wipe.cpp implements bytes.h). --units lists them.
# The rules:
#  - no include cycle between units;
#  - no folder below the pipeline (platform/, crypto/, der/, pem/, x509/,
#    keys/, pkcs12/) includes convert.h, the public header that sits on top;
#  - only files in crypto/ include OpenSSL headers, and crypto/ includes
#    nothing of the formats (pem/, der/, x509/, keys/, pkcs12/);
#  - bytes.h includes nothing of ours;
#  - app/ uses the library through convert.h alone.
# Exits 1 and names the offence when a rule is broken.
set -euo pipefail
cd "$(dirname "$0")/.."

exec python3 - "$@" <<'PY'
import pathlib
import re
import sys

root = pathlib.Path("convert")
include = re.compile(r'^\s*#\s*include\s+([<"])([^>"]+)[>"]', re.M)
below_pipeline = ("platform", "crypto", "der", "pem", "x509", "keys", "pkcs12")
formats = ("pem", "der", "x509", "keys", "pkcs12")
failures = []


def includes(path):
    return include.findall(path.read_text(encoding="utf-8"))


def ours(path):
    """The headers of convert/ that path includes, as paths below convert/."""
    return [name for kind, name in includes(path) if kind == '"' and (root / name).exists()]


def name_of(path):
    return str(path.relative_to(root).with_suffix(""))


def folder_of(name):
    return name.split("/")[0] if "/" in name else ""


def unit_of(path):
    """The header (without .h) whose unit path belongs to."""
    own = name_of(path)
    # foo_bar.h and foo_bar.cpp beside foo.h are parts of foo: the shared
    # code and the host files of platform/platform.h.
    stem = pathlib.Path(own)
    prefix = stem.name.split("_")[0]
    if prefix != stem.name and (root / stem.parent / (prefix + ".h")).exists():
        return str(stem.parent / prefix)
    if path.suffix == ".h" or (root / (own + ".h")).exists():
        return own
    headers = [str(pathlib.Path(h).with_suffix("")) for h in ours(path)]
    first = includes(path)[:1]
    if first and first[0][0] == '"' and (root / first[0][1]).exists():
        return str(pathlib.Path(first[0][1]).with_suffix(""))
    same_folder = [h for h in headers if folder_of(h) == folder_of(own)]
    if same_folder:
        return same_folder[0]
    return headers[0] if headers else own


sources = [p for p in sorted(root.rglob("*")) if p.suffix in (".h", ".cpp")]
units = {}
members = {}
for path in sources:
    unit = unit_of(path)
    members.setdefault(unit, []).append(str(path))
    edges = units.setdefault(unit, set())
    for name in ours(path):
        target = str(pathlib.Path(name).with_suffix(""))
        if target != unit:
            edges.add(target)
    # File rules: where a file stands decides what it may include.
    folder = folder_of(name_of(path))
    for kind, name in includes(path):
        if kind == "<" and name.startswith("openssl/") and folder != "crypto":
            failures.append(f"{path}: includes <{name}> outside crypto/")
    for name in ours(path):
        if folder in below_pipeline and name == "convert.h":
            failures.append(f"{path}: {folder}/ includes convert.h")
        if folder == "crypto" and folder_of(name) in formats:
            failures.append(f"{path}: crypto/ includes {name}")

# Unit rules: a unit answers for every file that implements it.
for unit, edges in sorted(units.items()):
    folder = folder_of(unit)
    if folder in below_pipeline and "convert" in edges:
        failures.append(f"unit {unit} ({', '.join(members[unit])}): {folder}/ includes convert.h")
    if folder == "crypto":
        for target in sorted(edges):
            if folder_of(target) in formats:
                failures.append(f"unit {unit}: crypto/ includes {target}.h")
    if unit == "bytes" and edges:
        failures.append(f"unit bytes ({', '.join(members[unit])}) includes {', '.join(sorted(edges))}")

# Depth-first search for a cycle, reporting the first one found.
state = {}
stack = []


def visit(node):
    state[node] = "open"
    stack.append(node)
    for nxt in sorted(units.get(node, ())):
        if state.get(nxt) == "open":
            cycle = stack[stack.index(nxt):] + [nxt]
            failures.append("include cycle: " + " -> ".join(cycle))
        elif nxt not in state:
            visit(nxt)
    stack.pop()
    state[node] = "done"


for node in sorted(units):
    if node not in state:
        visit(node)

for path in sorted(pathlib.Path("app").rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    for kind, name in includes(path):
        if kind == '"' and (root / name).exists() and name != "convert.h":
            failures.append(f"{path}: includes {name}; the app uses convert.h alone")

if "--units" in sys.argv[1:]:
    for unit in sorted(members):
        print(f"{unit}: {' '.join(members[unit])}")
for failure in failures:
    print("FAIL  " + failure)
if failures:
    sys.exit(1)
print(f"ok    {len(units)} units of convert/: no include cycle, nothing below the pipeline "
      "includes convert.h, one door to OpenSSL")
PY
