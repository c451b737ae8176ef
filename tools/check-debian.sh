#!/usr/bin/env bash
# Tries the committed HEAD as a new user would on a fresh Debian release:
# makes a minimal root of that release with mmdebstrap (variant minbase, plus
# git), clones HEAD into it, and runs there, as root and without a display,
#   ./run.sh    which must build and stop with its no-display message and
#               status 1, with no compiler warning on the way;
#   ./test.sh   which must install what it needs and pass;
# with --package also tools/check-package.sh (lintian, the desktop entry,
# the AppStream metainfo and the man pages of this release), and then the
# packages it built, installed with apt-get, must give their man pages to
# man, and the window must start. Then it prints how long each stage
# took.
#
#   tools/check-debian.sh RELEASE [--package]   (RELEASE: bookworm or 12,
#                                                trixie or 13, ...)
#
# The packages come from the Debian mirror this machine's apt sources name
# (the entries for its own release, and its security entry if it has one),
# with RELEASE, RELEASE-updates and RELEASE-security in their place. Needs
# root (mmdebstrap's root mode, chroot, mounts). The commands run in their
# own mount and PID namespaces, so their mounts and processes end with them;
# the root folder (under TMPDIR, else /var/tmp) goes on every exit.
# PFXPACK_JOBS and proxy settings are passed into the root.

# One group, read whole before it runs: a checkout that changes during the
# run (a pull, another branch) cannot change the rest of it or skip the
# cleanup.
{
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-} in
  12 | bookworm) release=bookworm ;;
  13 | trixie) release=trixie ;;
  '' | -h | --help | -*)
    sed -n '2,23s/^# \{0,1\}//p' "$0" >&2
    exit 2
    ;;
  *) release=$1 ;;
esac
package=false
case ${2:-} in
  '') ;;
  --package) package=true ;;
  *)
    echo "tools/check-debian.sh: unknown option '$2'" >&2
    exit 2
    ;;
esac
if [[ $(id -u) -ne 0 ]]; then
  echo "tools/check-debian.sh needs root (mmdebstrap's root mode, chroot, mounts)." >&2
  exit 1
fi
./tools/install-deps.sh mmdebstrap debian-archive-keyring

# debian_sources: prints "URI SUITE" for each deb entry of this machine's
# apt sources, one-line (.list) and deb822 (.sources) alike.
debian_sources() {
  local lists=() stanzas=() f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] && lists+=("$f")
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && stanzas+=("$f")
  done
  if [[ ${#lists[@]} -gt 0 ]]; then
    # deb [option=value ...] URI SUITE COMPONENT...
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "${lists[@]}" |
      awk '$1 == "deb" && NF >= 3 { print $2, $3 }'
  fi
  if [[ ${#stanzas[@]} -gt 0 ]]; then
    # Stanzas of "Field: value" lines, apart by blank lines; a disabled
    # stanza says "Enabled: no".
    awk '
      function flush(  u, s, nu, ns, i, j) {
        if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no") {
          nu = split(uris, u, " "); ns = split(suites, s, " ")
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print u[i], s[j]
        }
        types = uris = suites = enabled = ""
      }
      FNR == 1 { flush() }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        field = tolower($1); sub(/^[^:]*:[ \t]*/, "")
        if (field == "types:") types = $0
        else if (field == "uris:") uris = $0
        else if (field == "suites:") suites = $0
        else if (field == "enabled:") enabled = $0
      }
      END { flush() }' "${stanzas[@]}"
  fi
}

# The host's own release names its Debian entries: SUITE is the host's
# codename (the mirror) or that codename's -security (the security mirror).
host=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=$(debian_sources | awk -v s="$host" '$2 == s && !found++ { print $1 }')
security=$(debian_sources | awk -v s="$host-security" '$2 == s && !found++ { print $1 }')
if [[ -z $host || -z $mirror ]]; then
  echo "No Debian mirror found: no deb entry for this machine's release" \
    "(${host:-unknown}) in /etc/apt/sources.list or /etc/apt/sources.list.d/." >&2
  exit 1
fi
sources=("deb $mirror $release main" "deb $mirror $release-updates main")
if [[ -n $security ]]; then
  sources+=("deb $security $release-security main")
fi

work=$(mktemp -d "${TMPDIR:-/var/tmp}/pfxpack-$release.XXXXXX")
root=$work/root
inside=

# Stops what runs (mmdebstrap unmounts what it mounted; the namespaces of
# the commands in the root end with unshare), then removes the root, never
# across a mount that is still there.
cleanup() {
  local status=$? left
  trap - EXIT INT TERM HUP
  # Every step below is tried, whatever the one before it gave.
  set +e
  if [[ -n $inside ]] && kill -0 "$inside" 2>/dev/null; then
    kill -TERM "$inside"
    wait "$inside" 2>/dev/null
  fi
  # Only mmdebstrap's own mounts can be left, if it was killed.
  findmnt -rn -o TARGET | grep -F "$root/" | sort -r |
    while read -r mount; do umount -l "$mount"; done
  left=$(findmnt -rn -o TARGET | grep -F "$root")
  if [[ -n $left ]]; then
    echo "Not removing $work: still mounted: $left" >&2
    status=1
  else
    rm -rf --one-file-system "$work" || status=1
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# waited COMMAND [ARG...]: runs COMMAND in the background and waits for it,
# so that a signal to this script cleans up at once (and stops it first).
waited() {
  # exec: the process waited for (and stopped) is COMMAND itself.
  (exec "$@") &
  inside=$!
  local status=0
  wait "$inside" || status=$?
  inside=
  return "$status"
}

# in_root COMMAND: runs COMMAND (a bash command line) in the checkout inside
# the root as a fresh root login would, with /proc, /sys and /dev;
# unshare's --kill-child ends the namespace when unshare ends.
in_root() {
  local env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    TERM="${TERM:-dumb}")
  local name
  for name in PFXPACK_JOBS http_proxy https_proxy no_proxy; do
    [[ -n ${!name:-} ]] && env+=("$name=${!name}")
  done
  waited unshare --mount --propagation private --pid --fork --kill-child \
    --mount-proc="$root/proc" \
    bash -c 'mount --rbind /dev "$1/dev" && mount --rbind /sys "$1/sys" &&
      root=$1 && shift && exec chroot "$root" env -i "$@"' \
    in_root "$root" "${env[@]}" bash -c "cd /root/pfxpack && $1"
}

seconds() { date +%s; }
minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
start=$(seconds)

echo "== mmdebstrap $release (minbase, git) from $mirror${security:+ and $security}"
waited mmdebstrap --mode=root --variant=minbase --include=git --quiet \
  "$release" "$root" "${sources[@]}"
made=$(seconds)

head=$(git rev-parse HEAD)
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "note: uncommitted changes are not checked, only the commit $head"
fi
git clone --quiet --no-hardlinks . "$root/root/pfxpack"
git -C "$root/root/pfxpack" checkout --quiet --detach "$head"
cp /etc/resolv.conf "$root/etc/resolv.conf"

echo "== ./run.sh (no display)"
log=$work/run.log
status=0
in_root './run.sh' >"$log" 2>&1 || status=$?
ran=$(seconds)
failed=()
if [[ $status -ne 1 ]]; then
  failed+=("run.sh ended with status $status, not 1")
fi
if ! grep -qxF "pfxpack is a desktop program and needs a display, but none is set" "$log"; then
  failed+=("run.sh did not give its no-display message")
fi
if grep -q 'warning:' "$log"; then
  failed+=("run.sh's build gave warnings")
fi
if [[ ${#failed[@]} -gt 0 ]]; then
  cat "$log"
  printf 'FAIL: %s\n' "${failed[@]}" >&2
  exit 1
fi
tail -n 6 "$log"

echo "== ./test.sh"
in_root './test.sh' || {
  echo "FAIL: test.sh failed on $release" >&2
  exit 1
}
tested=$(seconds)
times="mmdebstrap $(minutes $((made - start))), run.sh $(minutes $((ran - made))),"
times+=" test.sh $(minutes $((tested - ran)))"

if $package; then
  echo "== tools/check-package.sh, then the packages installed: man pages, programs"
  # man finds each page where apt put it; the window stays up until closed:
  # still running after a few seconds (timeout's 124) means it started.
  in_root 'tools/check-package.sh /root/deb &&
    debs=() && for p in $(sed -n "s/^Package: //p" debian/control); do debs+=(/root/deb/${p}_*.deb); done &&
    apt-get install -y -qq --no-install-recommends "${debs[@]}" &&
    for p in $(sed -n "s/^Package: //p" debian/control); do
      [[ $(man -w "$p") == /usr/share/man/man1/$p.1.gz ]] &&
        man -P cat "$p" 2>/dev/null | grep -q "^NAME" || { echo "man $p fails" >&2; exit 1; }
    done &&
    [[ $(command -v pfxpack) == /usr/bin/pfxpack ]] &&
    { QT_QPA_PLATFORM=offscreen timeout 5 pfxpack; [[ $? -eq 124 ]]; }' || {
    echo "FAIL: the packages do not build, check, install or start on $release" >&2
    exit 1
  }
  packaged=$(seconds)
  times+=", package $(minutes $((packaged - tested)))"
fi
echo "$release: passed. $times, in all $(minutes $(($(seconds) - start)))"
exit
}
