#!/usr/bin/env bash
# The layers of convert/, checked on the include lines alone. A unit is a
# header together with every source file that implements it: foo.cpp beside
# foo.h, and the files whose names extend foo's with an underscore
# (platform_common.h, platform_linux.cpp beside platform.h); for a source
# without a header of its own name, the header of ours
# on its first include line (crypto/pbkdf2.cpp implements crypto/kdf.h),
# else the first header of its own folder that it includes, else the first
# header of ours. --units lists them.
# The rules:
#  - every folder of convert/, and every unit at its root, stands in the
#    order of layers below; a file, and the unit it implements, include
#    only their own folder and the layers under their own, never a higher
#    layer nor another name of their own layer, even where that makes no
#    cycle;
#  - no include cycle between units (within a folder the order says nothing);
#  - only files in crypto/ include OpenSSL headers;
#  - the two programs, app/ (the window) and cli/ (pfxpack-cli), use the
#    library through convert.h alone, and include no OpenSSL header.
# Exits 1 and names the offence when a rule is broken.
set -euo pipefail
cd "$(dirname "$0")/.."

exec python3 - "$@" <<'PY'
import pathlib
import re
import sys

root = pathlib.Path("convert")
include = re.compile(r'^\s*#\s*include\s+([<"])([^>"]+)[>"]', re.M)
# The layers, from the top, in the pipeline's order: convert.h and
# convert.cpp run it, checking a key against its certificate (key_match)
# before pkcs12/ writes; x509/ and keys/ read what pem/ found, and input/
# explains what in an input file cannot be used; der/, crypto/
# and platform/ serve them all; bytes.h, conversion_error.h and utf8.h sit
# under everything, and secure_wipe.h, which bytes.h's wiping allocator
# calls, under them. A name is a folder, or a unit at the root.
layers = (
    ("convert",),
    ("key_match", "pkcs12"),
    ("x509", "keys", "input"),
    ("pem",),
    ("der", "crypto", "platform"),
    ("bytes", "conversion_error", "utf8"),
    ("secure_wipe",),
)
rank = {name: depth for depth, layer in enumerate(layers) for name in layer}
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


def place_of(name):
    """Where name stands in the layers: its folder, or at the root itself."""
    return folder_of(name) or name


def layer_fault(source, target):
    """What is wrong with an include from place source into place target."""
    if source == target or source not in rank or target not in rank:
        return None
    if rank[target] < rank[source]:
        return f"which stands in a higher layer ({target} above {source})"
    if rank[target] == rank[source]:
        return f"which stands beside it in one layer ({target} beside {source})"
    return None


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
    # Where the file stands, and the unit it implements, each answer for
    # its includes: a source in crypto/ that implements a header of the
    # root may include only what that header may.
    here = place_of(name_of(path))
    if here not in rank:
        failures.append(f"{path}: {here} stands in no layer of tools/check-includes.sh")
    for kind, name in includes(path):
        if kind == "<" and name.startswith("openssl/") and folder_of(name_of(path)) != "crypto":
            failures.append(f"{path}: includes <{name}> outside crypto/")
    judges = [(here, str(path))]
    if place_of(unit) != here:
        judges.append((place_of(unit), f"unit {unit} ({path})"))
    for name in ours(path):
        for source, label in judges:
            fault = layer_fault(source, place_of(str(pathlib.Path(name).with_suffix(""))))
            if fault:
                failures.append(f"{label}: includes {name}, {fault}")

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

programs = ("app", "cli")
for path in sorted(p for program in programs for p in pathlib.Path(program).rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    program = path.parts[0]
    for kind, name in includes(path):
        if kind == '"' and (root / name).exists() and name != "convert.h":
            failures.append(f"{path}: includes {name}; {program}/ uses convert.h alone")
        if kind == "<" and name.startswith("openssl/"):
            failures.append(f"{path}: includes <{name}> outside crypto/")

if "--units" in sys.argv[1:]:
    for unit in sorted(members):
        print(f"{unit}: {' '.join(members[unit])}")
for failure in failures:
    print("FAIL  " + failure)
if failures:
    sys.exit(1)
print(f"ok    {len(units)} units of convert/: each includes only the layers below its own, "
      "no include cycle, one door to OpenSSL")
PY
