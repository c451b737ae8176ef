#!/usr/bin/env bash
# Makes build-windows/pfxpack-<version>-win64.zip from the programs that
# build.sh built: the window's pfxpack.exe and the console program
# pfxpack-cli.exe (unsigned; only the window's exe is signed, below), a
# README for Windows operators, the license texts of pfxpack and of each
# library linked in (licenses/<name>/ for each row of libraries.tsv, with
# the third-party code that Qt builds in),
# taken from the source tarballs the program was built from
# (stage-licenses.py), and pfxpack.spdx.json, the bill of materials.
# Beside the zip, SHA256SUMS lists the zip and the two exes at the paths
# where the zip holds them (pfxpack-<version>-win64/pfxpack.exe and
# pfxpack-<version>-win64/pfxpack-cli.exe).
#
# With PFXPACK_SIGN_P12 set, the exe in the zip is signed with Authenticode
# by sign.sh (which says where the password comes from), the bill of
# materials names the signing tool, and the unsigned exe, the one a rebuild
# gives, is published beside the zip as <name>-unsigned.exe and listed in
# SHA256SUMS too.
#
# The zip is reproducible: its entries in a fixed order, with the commit's
# time (SOURCE_DATE_EPOCH) and fixed attributes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

exe="$windows_build/pfxpack.exe"
cli="$windows_build/pfxpack-cli.exe"
for program in "$exe" "$cli"; do
  [[ -f $program ]] || { echo "no $program: run tools/windows/build.sh first" >&2; exit 1; }
done
version=$(sed -n 's/^project(pfxpack VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
# The dependency trees the program was linked with; their bom/ names the
# tarballs they were built from.
deps=$(sed -n 's/^PFXPACK_WINDOWS_DEPS:[A-Z]*=//p' "$windows_build/CMakeCache.txt")

name="pfxpack-$version-win64"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir="$stage/$name"
mkdir -p "$dir"

signed_with=""
if [[ -n ${PFXPACK_SIGN_P12:-} ]]; then
  "$here/sign.sh" "$exe" "$dir/pfxpack.exe"
  signed_with=$(osslsigncode --version | sed -n '1s/,.*//p')
else
  cp "$exe" "$dir/pfxpack.exe"
fi
cp "$cli" "$dir/pfxpack-cli.exe"
# Windows text files: CRLF line ends.
sed 's/$/\r/' "$root/dist/windows/README.txt" >"$dir/README.txt"
sed 's/$/\r/' "$root/LICENSE" >"$dir/LICENSE.txt"

python3 "$here/stage-licenses.py" --deps "$deps" --output "$dir/licenses"

python3 "$here/make-sbom.py" --exe "$dir/pfxpack.exe" --cli-exe "$dir/pfxpack-cli.exe" \
  --deps "$deps" --version "$version" \
  ${signed_with:+--signed-with "$signed_with"} \
  --commit "$(git -C "$root" rev-parse HEAD 2>/dev/null || echo unknown)" \
  --output "$dir/pfxpack.spdx.json"
python3 "$here/check-sbom.py" "$dir/pfxpack.spdx.json" "$dir/pfxpack.exe" "$deps" \
  "$dir/pfxpack-cli.exe"

zip="$windows_build/$name.zip"
rm -f "$zip"
python3 "$here/make-zip.py" "$stage" "$name" "$zip"
# The zip, the exe at the path where the zip holds it, and the unsigned
# exe when the zip's is signed: beside a download, sha256sum -c
# --ignore-missing checks what is there, and once the zip is unpacked
# there, sha256sum -c checks all. Tried here on a copy.
rm -f "$windows_build/$name-unsigned.exe"
[[ -z $signed_with ]] || cp "$exe" "$windows_build/$name-unsigned.exe"
{
  (cd "$windows_build" && sha256sum "$name.zip")
  for program in pfxpack.exe pfxpack-cli.exe; do
    echo "$(sha256sum <"$dir/$program" | cut -d ' ' -f 1)  $name/$program"
  done
  [[ -z $signed_with ]] || (cd "$windows_build" && sha256sum "$name-unsigned.exe")
} >"$windows_build/SHA256SUMS"
mkdir "$stage/download"
cp "$zip" "$windows_build/SHA256SUMS" "$stage/download/"
[[ -z $signed_with ]] || cp "$windows_build/$name-unsigned.exe" "$stage/download/"
(cd "$stage/download" && sha256sum --quiet -c --ignore-missing SHA256SUMS &&
  python3 -m zipfile -e "$name.zip" . && sha256sum --quiet -c SHA256SUMS) ||
  { echo "SHA256SUMS does not check out beside the zip" >&2; exit 1; }
echo "$zip"
python3 -m zipfile -l "$zip"
cat "$windows_build/SHA256SUMS"
