"""What make-sbom.py, stage-licenses.py and check-sbom.py all read: the
tables of this folder, the record that build-deps.sh leaves in DEPS/bom/,
Debian's index stanzas, source tarballs, Qt's configure summary and the
symbol index of a static library. One rule lives here too, which rows of
qt-3rdparty.tsv Qt builds in (qt_rows_built_in), so that the document and
the zip's license texts follow the same one; check-sbom.py does not use
it, it reads Qt's libraries instead.
"""
import gzip
import os
import re
import struct
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The libraries that build-deps.sh builds, one row each, in build order.
LIBRARIES_TABLE = os.path.join(HERE, "libraries.tsv")
# The code that qtbase carries in src/3rdparty and may build in.
QT_3RDPARTY_TABLE = os.path.join(HERE, "qt-3rdparty.tsv")
# The library of libraries.tsv whose src/3rdparty qt-3rdparty.tsv describes.
QT = "qtbase"
# The libraries of libraries.tsv that pfxpack-cli.exe links: OpenSSL alone,
# neither Qt nor what Qt needs. (Both programs link the toolchain's runtime.)
CLI_LIBRARIES = ("openssl",)
# The license texts of a src/3rdparty folder, and the file that says whose
# they are.
QT_LICENSE_FILE = re.compile(
    r"(LICEN[CS]E[^/]*|COPYING[^/]*|[A-Z0-9_]+_LICENSE|qt_attribution\.json)")


def read_table(path):
    """The rows of a tab-separated table, each a dict by the column names
    of its one comment line that holds tabs; "-" is read as None."""
    columns, rows = None, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#"):
                if "\t" in line:
                    columns = line[1:].strip().split("\t")
                continue
            if not line:
                continue
            values = line.split("\t")
            if columns is None or len(values) != len(columns):
                sys.exit(f"{path}: a row of {len(values)} columns: {line}")
            rows.append({c: (None if v == "-" else v) for c, v in zip(columns, values)})
    return rows


def read_text(path):
    with open(path) as f:
        return f.read()


# The toolchain's runtime that -static links into the exe, each part with
# the Debian binary package that installed it, that package's source, the
# license of what is linked in (from the package's copyright file) and
# its CPE (vendor:product, or None).
MINGW_RUNTIME = [
    {"name": "mingw-w64-runtime", "binary": "mingw-w64-x86-64-dev", "source": "mingw-w64",
     "license": "ZPL-2.1", "cpe": "mingw-w64:mingw-w64"},
    {"name": "winpthreads", "binary": "mingw-w64-x86-64-dev", "source": "mingw-w64",
     "license": "MIT AND BSD-3-Clause", "cpe": None},
    {"name": "libgcc", "binary": "gcc-mingw-w64-x86-64-posix", "source": "gcc-mingw-w64",
     "license": "GPL-3.0-or-later WITH GCC-exception-3.1", "cpe": "gnu:gcc"},
    {"name": "libstdc++", "binary": "g++-mingw-w64-x86-64-posix", "source": "gcc-mingw-w64",
     "license": "GPL-3.0-or-later WITH GCC-exception-3.1", "cpe": "gnu:gcc"},
]

# pfxpack's own project: its version and home page as CMakeLists.txt's
# project() gives them; the repository is the home page's git address,
# and each release is its tag v<version>.
PROJECT_FILE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "CMakeLists.txt")


def project_homepage():
    with open(PROJECT_FILE) as f:
        match = re.search(r'^project\(pfxpack\b[^)]*\bHOMEPAGE_URL "([^"]+)"', f.read(), re.M)
    if not match:
        sys.exit(f"{PROJECT_FILE}: project(pfxpack ...) gives no HOMEPAGE_URL")
    return match.group(1)


def source_location(version):
    """Where the source of release VERSION is, as SPDX writes a version
    control location: git+<repository>@<tag>."""
    return f"git+{project_homepage()}.git@v{version}"


def dpkg_copyright(package):
    """Debian's copyright file of an installed binary package, where Debian
    policy puts it (12.5): /usr/share/doc/<package>/copyright, below the
    folder that PFXPACK_DOC_ROOT names instead (for tests)."""
    path = os.path.join(os.environ.get("PFXPACK_DOC_ROOT", "/usr/share/doc"), package, "copyright")
    if not os.path.isfile(path):
        sys.exit(f"{path}: no copyright file of the installed {package}")
    return path


def first_comment(text):
    """The first /* ... */ comment of a C source TEXT, without its
    delimiters and the " * " that starts each of its lines; None when the
    text starts with no comment."""
    match = re.match(r"\s*/\*+(.*?)\*+/", text, re.S)
    if not match:
        return None
    lines = [re.sub(r"^\s*\*? ?", "", line) for line in match.group(1).split("\n")]
    return "\n".join(lines).strip("\n") + "\n"


def dpkg_version(package):
    """The installed version of a Debian package (the toolchain's)."""
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                          capture_output=True, text=True).stdout.strip()


def read_record(path):
    """The key=value lines of DEPS/bom/sources."""
    values = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            values[key] = value
    return values


def sources_folder(deps):
    """The downloaded source files, beside the dependency trees in the cache."""
    return os.path.join(os.path.dirname(os.path.realpath(deps)), "sources")


def stanza_files(path):
    """(name, SHA-256, size) of each file of a Sources index stanza."""
    files, on = [], False
    with open(path) as f:
        for line in f:
            if line.startswith("Checksums-Sha256:"):
                on = True
                continue
            if on and line.startswith(" "):
                digest, size, name = line.split()
                files.append((name, digest, int(size)))
            elif not line.startswith(" "):
                on = False
    return files


def macro_version(text, macro):
    """The version that MACRO defines in a header's TEXT: a quoted text, or
    the numbers of several macros joined by "." ("PCRE2_MAJOR.PCRE2_MINOR");
    None when one is not defined."""
    parts = []
    for name in macro.split("."):
        match = re.search(r"#\s*define\s+" + name + r'\s+(?:"([^"]+)"|(\d+)\b)', text)
        if not match:
            return None
        parts.append(match.group(1) or match.group(2))
    return ".".join(parts)


def tar_members(tarball, wanted, strip=1):
    """{path: bytes} of the regular files of TARBALL whose path, less its
    first STRIP folders, WANTED (a set of paths, or a function of one)
    takes; read in one pass."""
    take = wanted.__contains__ if isinstance(wanted, (set, frozenset)) else wanted
    found = {}
    with tarfile.open(tarball) as archive:
        for member in archive:
            parts = member.name.split("/", strip)
            if member.isfile() and len(parts) > strip and take(parts[strip]):
                found[parts[strip]] = archive.extractfile(member).read()
    return found


def top_folder(tarball):
    """The folder that the first member of an upstream tarball lies in."""
    with tarfile.open(tarball) as archive:
        return archive.next().name.removeprefix("./").split("/")[0]


def debian_members(path, wanted):
    """{path: bytes} of the files named in WANTED (debian/...) in Debian's
    changes: a "3.0 (quilt)" package's .debian.tar, or a "1.0" package's
    .diff.gz, where each file of debian/ is one that the diff creates."""
    name = os.path.basename(path)
    if ".debian.tar." in name:
        return tar_members(path, set(wanted), strip=0)
    if name.endswith(".diff.gz"):
        with gzip.open(path) as f:
            return diff_created_files(f.read(), set(wanted))
    sys.exit(f"{path}: Debian's changes are read from a .debian.tar or a .diff.gz only")


def diff_created_files(diff, wanted):
    """{path: bytes} of the files of WANTED that the unified DIFF creates
    (paths less their first folder, as patch -p1 reads them). A wanted
    file that the diff changes instead of creating is refused: its text
    would need the upstream tree."""
    found = {}
    lines = diff.split(b"\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.startswith(b"+++ "):
            continue
        target = line[4:].split(b"\t")[0].decode("utf-8", "replace").split("/", 1)
        path = target[1] if len(target) == 2 else target[0]
        body, created = [], True
        while i < len(lines) and lines[i].startswith(b"@@ "):
            match = re.match(rb"@@ -(\d+)(?:,(\d+))? \+\d+(?:,(\d+))? @@", lines[i])
            if not match:
                sys.exit(f"{path}: a hunk header that is not a unified diff's: {lines[i]!r}")
            created = created and match.group(1) == b"0" and match.group(2) == b"0"
            # The hunk's lines: removed ones count on the old side, added ones
            # on the new side, context on both.
            old_left = int(match.group(2) or b"1")
            new_left = int(match.group(3) or b"1")
            i += 1
            while (old_left > 0 or new_left > 0) and i < len(lines):
                if lines[i].startswith(b"+"):
                    body.append(lines[i][1:] + b"\n")
                    new_left -= 1
                elif lines[i].startswith(b"-"):
                    old_left -= 1
                elif not lines[i].startswith(b"\\"):
                    old_left -= 1
                    new_left -= 1
                i += 1
            if i < len(lines) and lines[i].startswith(b"\\") and body:
                body[-1] = body[-1][:-1]
                i += 1
        if path in wanted:
            if not created:
                sys.exit(f"{path}: the diff changes it instead of creating it")
            found[path] = b"".join(body)
    return found


def summary_lines(text):
    """(indent, label, value) of each line of Qt's configure summary TEXT;
    value is None for a heading ("Qt Gui:")."""
    lines = []
    for line in text.splitlines():
        indent = len(line) - len(line.lstrip(" "))
        match = re.match(r"^\s*(.+?)\s\.+\s(\S.*)$", line)
        if match:
            lines.append((indent, match.group(1).strip(), match.group(2).strip()))
        elif line.strip().endswith(":"):
            lines.append((indent, line.strip()[:-1], None))
    return lines


def summary_value(lines, label):
    """What the one summary line LABEL says; exits when there is none or
    more than one, since the table then names a line this Qt does not print."""
    values = [value for _, name, value in lines if name == label and value is not None]
    if len(values) != 1:
        sys.exit(f"Qt's configure summary has {len(values)} lines {label!r}; "
                 "qt-3rdparty.tsv names one")
    return values[0]


def qt_rows_built_in(lines, table):
    """The rows of qt-3rdparty.tsv that Qt builds in: those whose feature
    (its summary label; none: always there) says yes and that do not use the
    system's copy ("Using system <configure>" says no; none: no such choice).
    A feature that is off builds nothing, whatever its "Using system" says."""
    rows = []
    for row in table:
        if row["feature"] and summary_value(lines, row["feature"]) != "yes":
            continue
        if row["configure"] and summary_value(lines, "Using system " + row["configure"]) != "no":
            continue
        rows.append(row)
    return rows


def unlisted_bundled(lines, table):
    """The names of the "Using system <name> ... no" lines that qt-3rdparty.tsv
    does not know, whose parent line (the nearest above it that is indented
    less) is a feature that says yes or a heading, in a section of a module
    that is built ("Qt Sql Drivers:" counts only when "Qt Sql" says yes):
    code that this Qt may build in and that no row describes."""
    known = {row["configure"] for row in table}
    modules = {name: value for indent, name, value in lines
               if value is not None and re.fullmatch(r"Qt [A-Za-z-]+", name)}
    unknown = []
    section_built = True
    for i, (indent, name, value) in enumerate(lines):
        if value is None and indent == 0:
            module = next((m for m in modules if name == m or name.startswith(m + " ")), None)
            section_built = module is None or modules[module] == "yes"
            continue
        using = re.fullmatch(r"Using system (.+)", name)
        if not using or value != "no" or not section_built or using.group(1) in known:
            continue
        parent = next((lines[j] for j in range(i - 1, -1, -1) if lines[j][0] < indent), None)
        if parent is None or parent[2] is None or parent[2] == "yes":
            unknown.append(using.group(1))
    return unknown


def archive_symbols(path):
    """The global symbols that a static library's index says its members
    define, and whether those members are x86-64 COFF objects (the
    target's) rather than ELF ones (the build machine's tools)."""
    with open(path, "rb") as f:
        if f.read(8) != b"!<arch>\n":
            sys.exit(f"{path} is no ar archive")
        symbols, coff = None, None
        while coff is None:
            header = f.read(60)
            if len(header) < 60:
                break
            name, size = header[:16].decode().strip(), int(header[48:58])
            data = f.read(size + size % 2)[:size]
            if name in ("/", "/SYM64/"):
                width = 4 if name == "/" else 8
                (count,) = struct.unpack(">I" if width == 4 else ">Q", data[:width])
                names = data[width * (count + 1):].split(b"\0")[:count]
                symbols = {n.decode("ascii", "replace") for n in names}
            elif name != "//":
                coff = data[:2] == b"\x64\x86"
    if symbols is None:
        sys.exit(f"{path} has no symbol index")
    return symbols, bool(coff)
