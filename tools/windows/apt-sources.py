#!/usr/bin/env python3
"""Writes a deb-src list for the given Debian suites from the machine's own
apt sources, so that the mirror or proxy that this machine uses (an
organisation's own, or any other) serves the source packages too.

    apt-sources.py [--etc DIR] [--optional SUITE]... [--same-mirror FROM=TO]
                   OUTPUT SUITE...

Reads DIR/sources.list, DIR/sources.list.d/*.list (one-line form) and
DIR/sources.list.d/*.sources (deb822 form), DIR being /etc/apt unless
given, and takes every entry of type deb or deb-src that is enabled and
serves one of the SUITEs with the component main. The security suite is
often served from another URI than the others; each suite keeps its own.
A Signed-By (or [signed-by=...]) is carried over. OUTPUT is a deb822
.sources file with one deb-src entry per URI and suite.

--same-mirror FROM=TO serves another release from the mirrors of this
machine's own: a SUITE TO or TO-<name> that no entry serves is taken from
the entry of FROM or FROM-<name> (bookworm-security's mirror serves
trixie-security), since a Debian mirror carries every release.

Fails, naming what it read, when a SUITE that is not --optional has no
entry: the build must not go on without the security updates.
"""
import argparse
import glob
import os
import sys


def one_line_entries(path):
    """(types, uris, suites, components, signed_by) of each line of a
    sources.list file: TYPE [ OPTIONS ] URI SUITE COMPONENT..."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if len(words) < 3:
                continue
            kind, rest = words[0], words[1:]
            options = {}
            if rest[0].startswith("["):
                text = " ".join(rest)
                end = text.find("]")
                if end < 0:
                    continue
                for option in text[1:end].split():
                    key, _, value = option.partition("=")
                    options[key.lower()] = value
                rest = text[end + 1:].split()
            if len(rest) < 2:
                continue
            yield [kind], [rest[0]], [rest[1]], rest[2:], options.get("signed-by")


def deb822_entries(path):
    """The same for each stanza of a .sources file. Comment lines start
    with "#"; a field's continuation lines start with a blank."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    stanza, field = {}, None
    for line in text.splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if stanza:
                yield from stanza_entry(stanza)
            stanza, field = {}, None
        elif line[0] in " \t" and field:
            stanza[field] += "\n" + line
        else:
            field, _, value = line.partition(":")
            field = field.strip().lower()
            stanza[field] = value.strip()


def stanza_entry(stanza):
    if stanza.get("enabled", "yes").lower() == "no":
        return
    yield (stanza.get("types", "").split(), stanza.get("uris", "").split(),
           stanza.get("suites", "").split(), stanza.get("components", "").split(),
           stanza.get("signed-by"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--etc", default="/etc/apt")
    parser.add_argument("--optional", action="append", default=[])
    parser.add_argument("--same-mirror", metavar="FROM=TO")
    parser.add_argument("output")
    parser.add_argument("suites", nargs="+")
    args = parser.parse_args()

    files = [os.path.join(args.etc, "sources.list")]
    files += sorted(glob.glob(os.path.join(args.etc, "sources.list.d", "*.list")) +
                    glob.glob(os.path.join(args.etc, "sources.list.d", "*.sources")))
    files = [f for f in files if os.path.isfile(f)]
    entries = []
    for path in files:
        reader = deb822_entries if path.endswith(".sources") else one_line_entries
        for types, uris, suites, components, signed_by in reader(path):
            if not {"deb", "deb-src"} & set(types) or "main" not in components:
                continue
            for uri in uris:
                for suite in suites:
                    if (uri, suite, signed_by) not in entries:
                        entries.append((uri, suite, signed_by))
    found = [e for e in entries if e[1] in args.suites]

    if args.same_mirror:
        source, _, target = args.same_mirror.partition("=")
        for suite in args.suites:
            if suite != target and not suite.startswith(target + "-"):
                continue
            if any(e[1] == suite for e in found):
                continue
            counterpart = source + suite[len(target):]
            found += [(uri, suite, signed_by) for uri, entry_suite, signed_by in entries
                      if entry_suite == counterpart]

    missing = [s for s in args.suites
               if s not in args.optional and not any(e[1] == s for e in found)]
    if missing:
        sys.exit(f"apt-sources: no apt source of this machine serves {', '.join(missing)} "
                 f"with the component main (read: {', '.join(files) or 'nothing'}); add "
                 "the mirror that serves it to the system's apt sources")
    stanzas = []
    # Grouped by suite, in the order the suites were asked for.
    for suite in args.suites:
        for uri, entry_suite, signed_by in found:
            if entry_suite == suite:
                lines = ["Types: deb-src", f"URIs: {uri}", f"Suites: {suite}", "Components: main"]
                if signed_by:
                    # A key written inline starts on the field's next line.
                    lines.append("Signed-By:" + ("" if signed_by.startswith("\n") else " ")
                                 + signed_by)
                stanzas.append("\n".join(lines) + "\n")
    with open(args.output, "w", encoding="utf-8") as f:
        f.write("\n".join(stanzas))


if __name__ == "__main__":
    main()
