#!/usr/bin/env bash
# Shows that the Windows program is reproducible: the committed HEAD is
# cloned into two folders of different names and depths, and each clone
# builds pfxpack.exe and its zip (build.sh, package.sh) with the compiler
# cache off, the second one later, under another time zone and umask and,
# when this runs as root, as another user (nobody) with a copy of the
# dependencies in a folder of its own. The exe, the zip and SHA256SUMS
# must be byte for byte the same; on a difference the first differing file
# is named and shown (with diffoscope where it is installed).
#
#   tools/windows/check-reproducible.sh
#
# The dependencies are built once (build-deps.sh) and shared; built into
# two cache folders they give the same libraries too:
#
#   tools/windows/check-reproducible.sh --deps
#
# builds them a second time into a temporary cache and compares every
# static library and header of the three trees, libs/ (the libraries Qt
# uses), openssl/ and qt/ (about as long as the first cold build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

scratch=$(mktemp -d /tmp/pfxpack-reproducible-XXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"

# show_difference A B: names the pair and shows how they differ.
show_difference() {
  echo "FAIL: $1 and $2 differ" >&2
  if command -v diffoscope >/dev/null; then
    diffoscope --max-report-size 200000 --text - "$1" "$2" | head -n 200 >&2 || true
  else
    cmp "$1" "$2" | head -n 5 >&2 || true
  fi
}

if [[ ${1:-} == --deps ]]; then
  first=$("$here/build-deps.sh" | tail -n 1)
  second=$(PFXPACK_WINDOWS_CACHE="$scratch/cache" "$here/build-deps.sh" | tail -n 1)
  mapfile -t files < <(cd "$first" && find libs openssl qt \( -name '*.a' -o -name '*.h' \) -type f |
    LC_ALL=C sort)
  for relative in "${files[@]}"; do
    cmp -s "$first/$relative" "$second/$relative" ||
      { show_difference "$first/$relative" "$second/$relative"; exit 1; }
  done
  echo "reproducible: ${#files[@]} libraries and headers identical in $first and $second"
  exit 0
fi

deps=$("$here/build-deps.sh" | tail -n 1)
commit=$(git -C "$root" rev-parse HEAD)
git -C "$root" diff --quiet HEAD -- || echo "note: uncommitted changes are not part of this check; it builds $commit"

# build NAME CHECKOUT [COMMAND PREFIX...]: one clone's exe, zip and sums,
# copied to $scratch/NAME.
build() {
  local name=$1 checkout=$2
  shift 2
  echo "== building $commit in $checkout"
  "$@" env CCACHE_DISABLE=1 PFXPACK_WINDOWS_BUILD="$checkout/out" \
    "$checkout/tools/windows/build.sh" >"$scratch/$name.log" 2>&1 &&
    "$@" env PFXPACK_WINDOWS_BUILD="$checkout/out" \
      "$checkout/tools/windows/package.sh" >>"$scratch/$name.log" 2>&1 ||
    { tail -n 40 "$scratch/$name.log" >&2; echo "FAIL: the build in $checkout failed" >&2; exit 1; }
  mkdir -p "$scratch/$name"
  cp "$checkout/out/pfxpack.exe" "$checkout/out/pfxpack-cli.exe" "$checkout/out/"pfxpack-*-win64.zip \
    "$checkout/out/SHA256SUMS" "$scratch/$name/"
}
clone() {
  git clone -q --no-hardlinks "$root" "$1"
  git -C "$1" checkout -q "$commit"
}

first_checkout="$scratch/a/pfxpack"
second_checkout="$scratch/elsewhere/deeper/still/pfx-rebuild"
clone "$first_checkout"
clone "$second_checkout"
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
  # Another user, who cannot read root's cache: a cache of its own with a
  # copy of the dependencies and their sources, and a home of its own.
  other_cache="$scratch/elsewhere/cache"
  mkdir -p "$other_cache" "$scratch/elsewhere/home"
  mkdir -p "$other_cache/$(basename "$deps")"
  cp -a "$deps/." "$other_cache/$(basename "$deps")/"
  cp -a "$windows_cache/sources" "$other_cache/"
  chown -R nobody:nogroup "$scratch/elsewhere"
  as_other=(setpriv --reuid=nobody --regid=nogroup --clear-groups
    env HOME="$scratch/elsewhere/home" PFXPACK_WINDOWS_CACHE="$other_cache"
    PFXPACK_WINDOWS_DEPS="$other_cache/$(basename "$deps")")
  echo "the second build runs as user nobody"
else
  as_other=(env PFXPACK_WINDOWS_DEPS="$deps")
fi

build first "$first_checkout" env PFXPACK_WINDOWS_DEPS="$deps"
build second "$second_checkout" "${as_other[@]}" TZ=Pacific/Kiritimati LC_ALL=C \
  bash -c 'umask 077; exec "$@"' umask

status=0
for file in pfxpack.exe pfxpack-cli.exe "$(cd "$scratch/first" && ls pfxpack-*-win64.zip)" SHA256SUMS; do
  if cmp -s "$scratch/first/$file" "$scratch/second/$file"; then
    echo "identical: $file ($(sha256sum <"$scratch/first/$file" | cut -c1-64))"
  else
    show_difference "$scratch/first/$file" "$scratch/second/$file"
    status=1
  fi
done
[[ $status -eq 0 ]] && echo "reproducible: $commit builds to the same exes and zip in two folders"
exit $status
