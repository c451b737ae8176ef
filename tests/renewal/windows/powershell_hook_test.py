#!/usr/bin/env python3
"""The README's PowerShell repack script, with pfxpack-cli.exe under Wine.

    powershell_hook_test.py BUILD_DIR WORK_DIR README

PowerShell does not run here, so this runs the script's statements one by
one, each of a form it knows (a comment, `$name = 'text'`, the guard that
ends the script when the .pfx is newer than cert.pem, the call of the exe
with `&`, `exit $LASTEXITCODE`), with PowerShell's rules for the words of
a native call: 'single-quoted' is literal, "double-quoted" and bare words
expand $name. A statement of any other form fails the test, so the script
cannot grow past what is proven. The exe is placed at the path the script
calls, in the Wine prefix's drive C: (WINEPREFIX names a booted prefix that
nothing else uses), and the script's folders are made there.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

build, work, readme = sys.argv[1:4]
prefix = os.environ["WINEPREFIX"]
failures = 0


def block(name):
    lines, inside = [], False
    for line in open(readme, encoding="utf-8").read().splitlines():
        if line == f"<!-- renewal-hook: {name} -->":
            inside = True
        elif inside and line == "<!-- /renewal-hook -->":
            return lines
        elif inside:
            lines.append(line[4:] if line.startswith("    ") else line)
    sys.exit(f"FAIL: the README has no block marked renewal-hook: {name}")


def host_path(windows_path):
    """The Linux path of a C:\\ path inside the prefix."""
    assert re.match(r"^[Cc]:\\", windows_path), windows_path
    return os.path.join(prefix, "drive_c", *windows_path[3:].split("\\"))


def expand(text, variables):
    return re.sub(r"\$(\w+)", lambda m: variables[m.group(1)], text)


def words(text, variables):
    """The arguments of a native call, as PowerShell passes them."""
    out = []
    for m in re.finditer(r"'(?P<single>[^']*)'|\"(?P<double>[^\"]*)\"|(?P<bare>[^\s'\"]+)", text):
        word = m.group(m.lastgroup)
        out.append(word if m.lastgroup == "single" else expand(word, variables))
    return out


GUARD = re.compile(r"^if \(\(Test-Path \$(\w+)\) -and \(Get-Item \$(\w+)\)\.LastWriteTime -ge "
                   r"\(Get-Item \"([^\"]+)\"\)\.LastWriteTime\) \{ exit 0 \}$")


def run_script(lines):
    """Runs the script; returns its exit status and what the exe wrote."""
    variables, last, stderr = {}, None, ""
    for line in lines:
        if not line.strip() or line.startswith("#"):
            continue
        if m := re.match(r"^\$(\w+) = '([^']*)'$", line):
            variables[m.group(1)] = m.group(2)
        elif m := GUARD.match(line):
            pfx = host_path(variables[m.group(1)])
            assert m.group(1) == m.group(2), line
            cert = host_path(expand(m.group(3), variables))
            if os.path.exists(pfx) and os.stat(pfx).st_mtime >= os.stat(cert).st_mtime:
                return 0, ""
        elif m := re.match(r"^& '([^']+)' (.*)$", line):
            exe = host_path(m.group(1))
            assert os.path.isfile(exe), exe
            call = subprocess.run(["wine", m.group(1), *words(m.group(2), variables)],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True)
            last, stderr = call.returncode, call.stderr
        elif line == "exit $LASTEXITCODE":
            return last, stderr
        else:
            sys.exit(f"FAIL: a statement of the README's script that this test cannot run: {line}")
    return 0, stderr


def check(what, ok):
    global failures
    print(("ok" if ok else "not ok") + " - " + what)
    failures += not ok


def openssl(*args, stdin=None):
    return subprocess.run(["openssl", *args], input=stdin, capture_output=True, check=True).stdout


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


script = block("powershell")
variables = {}
for line in script:
    if m := re.match(r"^\$(\w+) = '([^']*)'$", line):
        variables[m.group(1)] = m.group(2)
pem = host_path(variables["pem"])
pfx = host_path(variables["pfx"])
exe_line = next(line for line in script if line.startswith("& '"))
exe = host_path(re.match(r"^& '([^']+)'", exe_line).group(1))
password_file = host_path(next(w for w in re.findall(r"'([^']*)'", exe_line) if w.endswith(".txt")))
for folder in (pem, os.path.dirname(pfx), os.path.dirname(exe), os.path.dirname(password_file)):
    os.makedirs(folder, exist_ok=True)
shutil.copy(os.path.join(build, "pfxpack-cli.exe"), exe)
password = "Repack ä 2027"
# As Notepad saves it: UTF-8, CR LF.
open(password_file, "wb").write((password + "\r\n").encode())

ca = tempfile.mkdtemp(dir=work)
ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2"]
openssl("req", "-x509", *ec, "-subj", "/CN=repack root", "-keyout", f"{ca}/root.key", "-out", f"{ca}/root.pem")
openssl("req", "-x509", *ec, "-subj", "/CN=repack intermediate", "-CA", f"{ca}/root.pem",
        "-CAkey", f"{ca}/root.key", "-keyout", f"{ca}/inter.key", "-out", f"{ca}/inter.pem")


def issue(serial):
    """A new key and leaf in the client's folder, newer than any .pfx."""
    openssl("req", "-x509", *ec, "-subj", "/CN=example.com", "-set_serial", str(serial),
            "-CA", f"{ca}/inter.pem", "-CAkey", f"{ca}/inter.key",
            "-keyout", f"{pem}/privkey.pem", "-out", f"{pem}/cert.pem")
    with open(f"{pem}/chain.pem", "wb") as chain:
        chain.write(open(f"{ca}/inter.pem", "rb").read() + open(f"{ca}/root.pem", "rb").read())
    later = max(os.stat(pfx).st_mtime + 10 if os.path.exists(pfx) else 0, os.stat(f"{pem}/cert.pem").st_mtime)
    os.utime(f"{pem}/cert.pem", (later, later))


def pfx_holds(serial):
    try:
        out = openssl("pkcs12", "-legacy", "-in", pfx, "-passin", "stdin", "-nodes",
                      stdin=(password + "\n").encode())
    except subprocess.CalledProcessError:
        return False
    leaf = openssl("x509", "-noout", "-serial", stdin=out)
    certificates = out.count(b"-----BEGIN CERTIFICATE-----")
    return leaf.strip() == f"serial={serial:02X}".encode() and certificates == 3 and b"PRIVATE KEY" in out


issue(0x11)
status, err = run_script(script)
check(f"the first run exports (status {status}, {err.strip()!r})", status == 0 and pfx_holds(0x11))

before = (os.stat(pfx).st_ino, digest(pfx))
status, err = run_script(script)
check("a run with no newer cert.pem ends at once and leaves the file",
      status == 0 and (os.stat(pfx).st_ino, digest(pfx)) == before)

issue(0x22)
status, err = run_script(script)
check(f"a run after a renewal replaces the file (status {status}, {err.strip()!r})",
      status == 0 and pfx_holds(0x22) and os.stat(pfx).st_ino != before[0])

issue(0x33)
os.rename(password_file, password_file + ".away")
before = (os.stat(pfx).st_ino, digest(pfx))
status, err = run_script(script)
check(f"a failed export is the script's status 1 and keeps the file ({status}, {err.strip()!r})",
      status == 1 and err.startswith("pfxpack-cli: open ") and
      (os.stat(pfx).st_ino, digest(pfx)) == before)
os.rename(password_file + ".away", password_file)

sys.exit(1 if failures else 0)
