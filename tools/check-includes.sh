#!/usr/bin/env bash
# The layers of convert/, checked on the include lines alone:
#  - no include cycle between units (a unit is foo.h with foo.cpp);
#  - only files in crypto/ include OpenSSL headers, and crypto/ includes
#    nothing of the formats (pem/, der/, x509/, keys/, pkcs12/);
#  - bytes.h includes nothing of ours;
#  - app/ uses the library through convert.h alone.
# Exits 1 and names the offence when a rule is broken.
set -euo pipefail
cd "$(dirname "$0")/.."

exec python3 - <<'PY'
import pathlib
import re
import sys

root = pathlib.Path("convert")
include = re.compile(r'^\s*#\s*include\s+([<"])([^>"]+)[>"]', re.M)
failures = []


def includes(path):
    return include.findall(path.read_text(encoding="utf-8"))


def unit(path):
    return str(path.relative_to(root).with_suffix(""))


# Unit graph: foo.h and foo.cpp are one node.
units = {}
for path in sorted(root.rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    edges = units.setdefault(unit(path), set())
    for kind, name in includes(path):
        if kind == '"' and (root / name).exists():
            target = str(pathlib.Path(name).with_suffix(""))
            if target != unit(path):
                edges.add(target)
        if kind == "<" and name.startswith("openssl/") and not unit(path).startswith("crypto/"):
            failures.append(f"{path}: includes <{name}> outside crypto/")
    if unit(path).startswith("crypto/"):
        for target in edges:
            if target.split("/")[0] in ("pem", "der", "x509", "keys", "pkcs12"):
                failures.append(f"{path}: crypto/ includes {target}.h")
    if unit(path) == "bytes" and edges:
        failures.append(f"{path}: bytes includes {', '.join(sorted(edges))}")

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

for failure in failures:
    print("FAIL  " + failure)
if failures:
    sys.exit(1)
print(f"ok    {len(units)} units of convert/: no include cycle, one door to OpenSSL")
PY
