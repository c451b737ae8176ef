# shellcheck shell=bash
# A library's source tree as Debian builds it, and the date of its
# sources (sourced by build-deps.sh).

# Patches of Debian's series that cannot apply to this tree, each with the
# reason, keyed "<library>/<patch>". A patch that fails and is not listed
# here stops the build.
declare -A patch_exceptions=()

# unpack_source TARBALL DEBIAN_TARBALL NAME: the upstream tree in the current
# folder with Debian's changes applied, as dpkg-source and the package's
# build do: a "3.0 (quilt)" package's patch series in order, or a "1.0"
# package's .diff.gz and then the series it brings, if any. Records the
# series in $prefix/bom/NAME-patches. Every file's time is set to the
# source's own date, so that nothing that reads file times (make, Qt's rcc)
# sees the day of the build.
unpack_source() {
  local tarball=$1 debian=$2 name=$3 patch options
  tar -xf "$tarball" --strip-components=1
  : >"$prefix/bom/$name-patches"
  case $debian in
    *.diff.gz) zcat "$debian" | patch -p1 -s --no-backup-if-mismatch ;;
    ?*) tar -xf "$debian" ;;
  esac
  while read -r patch options; do
    [[ -z $patch || $patch == \#* ]] && continue
    if [[ -n ${patch_exceptions[$name/$patch]-} ]]; then
      echo "skipped $patch: ${patch_exceptions[$name/$patch]}"
      echo "$patch skipped: ${patch_exceptions[$name/$patch]}" >>"$prefix/bom/$name-patches"
      continue
    fi
    # shellcheck disable=SC2086 # options such as -p0 are words
    patch -p1 ${options:-} --forward --no-backup-if-mismatch -s <"debian/patches/$patch" ||
      { echo "Debian's patch $patch does not apply"; return 1; }
    echo "$patch" >>"$prefix/bom/$name-patches"
  done < <( [[ -n $debian ]] && cat debian/patches/series 2>/dev/null || true)
  find . -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# The source's own date: Debian's changelog entry, or the newest file of
# the upstream tarball.
source_date() {
  local tarball=$1 debian=$2
  if [[ -n $debian ]]; then
    # Whole first: dpkg-parsechangelog stops reading after the top entry,
    # and tar, cut off, would fail the pipe. A .diff.gz holds the
    # changelog as the added lines of its diff.
    local changelog
    case $debian in
      *.diff.gz) changelog=$(zcat "$debian" | awk '
        /^\+\+\+ [^ ]*\/debian\/changelog/ { on = 1; next }
        on && /^(---|\+\+\+|diff) / { on = 0 }
        on && /^\+/ { print substr($0, 2) }') ;;
      *) changelog=$(tar -xOf "$debian" debian/changelog) ;;
    esac
    dpkg-parsechangelog -l - -S Timestamp <<<"$changelog"
  else
    tar -tvf "$tarball" --full-time | awk '{ print $4 "T" $5 "Z" }' | sort | tail -n 1 |
      xargs -I{} date -u -d {} +%s
  fi
}
