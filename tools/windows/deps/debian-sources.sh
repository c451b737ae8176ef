# shellcheck shell=bash
# Choosing, fetching and checking each library's Debian source package
# (sourced by build-deps.sh): prepare_apt, then fetch_source for each
# library, and record_sources once the trees are built.

# Debian 13's source packages, whatever release this machine runs: Debian
# 13 carries the maintained lines (OpenSSL 3.5, Qt 5.15.15).
release=trixie
# A private apt configuration with a deb-src list of its own, made from the
# machine's apt sources (apt-sources.py): whichever mirror or proxy serves
# this machine's packages serves the sources too, and the machine's own
# configuration stays as it is. Its package lists are kept in the cache, so
# a later run only fetches what changed.
prepare_apt() {
  host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  apt_dir="$cache/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts"
  : >"$apt_dir/sources.list"
  rm -f "$apt_dir/parts/"*
  python3 "$here/apt-sources.py" --optional "$release-updates" \
    ${host_release:+--same-mirror "$host_release=$release"} "$apt_dir/parts/debian.sources" \
    "$release" "$release-updates" "$release-security"
  apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/parts"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root")
  mkdir -p "$apt_dir/cache"
  log "reading Debian $release's source package lists"
  apt-get "${apt_opts[@]}" update -qq
}

# The versions of a source package that the lists offer, newest first.
versions_newest_first() {
  local version sorted=() i
  while read -r version; do
    i=${#sorted[@]}
    while ((i > 0)) && dpkg --compare-versions "$version" gt "${sorted[i - 1]}"; do
      ((i--))
    done
    sorted=("${sorted[@]:0:i}" "$version" "${sorted[@]:i}")
  done < <(apt-cache "${apt_opts[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -u)
  printf '%s\n' "${sorted[@]}"
}
# The index stanza of one version: signed by Debian's Release file, it lists
# the SHA-256 of every file of the package, as the .dsc does.
stanza() {
  apt-cache "${apt_opts[@]}" showsrc "$1" |
    awk -v v="$2" 'BEGIN { RS = ""; ORS = "\n\n" } index($0 "\n", "\nVersion: " v "\n") { print; exit }'
}
# SHA-256 lines ("<hash> <size> <name>") of a stanza or .dsc.
sha256_lines() {
  awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1, $2, $3 }' "$1"
}
# The name of one kind of file of a version, or nothing when it is not here.
source_file() {
  local name
  name=$(sha256_lines "$cache/sources/${1}_${2#*:}.stanza" | awk -v re="$3" '$3 ~ re { print $3 }')
  [[ -n $name && -f $cache/sources/$name ]] && echo "$cache/sources/$name"
  return 0
}
dsc_file() { source_file "$1" "$2" '\.dsc$'; }
orig_file() { source_file "$1" "$2" '\.orig\.tar\.[a-z0-9]+$'; }
debian_file() { source_file "$1" "$2" '\.(debian\.tar\.[a-z0-9]+|diff\.gz)$'; }

# download_version PACKAGE VERSION: downloads the files of one version that
# are not in sources/ yet and checks every file that came; true when all
# of them are here.
download_version() {
  local package=$1 version=$2 stanza_file hash size name complete=0
  stanza_file="$cache/sources/${package}_${version#*:}.stanza"
  stanza "$package" "$version" >"$stanza_file"
  while read -r hash size name; do
    [[ -f $cache/sources/$name ]] || complete=1
  done < <(sha256_lines "$stanza_file")
  if [[ $complete -ne 0 ]]; then
    log "downloading $package $version into $cache/sources"
    (cd "$cache/sources" &&
      apt-get "${apt_opts[@]}" source -qq --download-only "$package=$version" 2>&1 | sed 's/^/  /' >&2) ||
      true
  fi
  # Every file that came must have the hash Debian's index gives it; the
  # .dsc, where it came, must list the same hashes for the files it names.
  complete=0
  while read -r hash size name; do
    if [[ ! -f $cache/sources/$name ]]; then
      complete=1
      continue
    fi
    echo "$hash  $cache/sources/$name" | sha256sum --quiet -c - ||
      { log "$name does not have the SHA-256 Debian lists for it"; exit 1; }
  done < <(sha256_lines "$stanza_file")
  local dsc
  dsc=$(dsc_file "$package" "$version")
  if [[ -n $dsc ]]; then
    diff <(sha256_lines "$stanza_file" | grep -v '\.dsc$' | sort) <(sha256_lines "$dsc" | sort) >/dev/null ||
      { log "$(basename "$dsc") lists other files than Debian's index"; exit 1; }
  fi
  return $complete
}

# fetch_source NAME PACKAGE: chooses the version of a library to build and
# records it as NAME_version, NAME_orig, NAME_debian (empty when the
# upstream tarball is built alone) and NAME_unfetched (the newest version
# listed whose files could not all be downloaded, when it is not the one
# built).
declare -A chosen=()
fetch_source() {
  local name=$1 package=$2 version versions=() unfetched=""
  mapfile -t versions < <(versions_newest_first "$package")
  [[ ${#versions[@]} -gt 0 ]] || { log "Debian $release offers no source package $package"; exit 1; }
  for version in "${versions[@]}"; do
    if download_version "$package" "$version"; then
      chosen[${name}_version]=$version
      break
    fi
    [[ -n $unfetched ]] || unfetched=$version
  done
  if [[ -z ${chosen[${name}_version]-} ]]; then
    # No version came whole: the newest one whose upstream tarball came.
    for version in "${versions[@]}"; do
      if [[ -n $(orig_file "$package" "$version") ]]; then
        chosen[${name}_version]=$version
        log "WARNING: Debian's patches of $package $version could not be downloaded; building its upstream tarball alone"
        break
      fi
    done
    [[ -n ${chosen[${name}_version]-} ]] ||
      { log "no version of $package could be downloaded (listed: ${versions[*]})"; exit 1; }
  fi
  version=${chosen[${name}_version]}
  [[ $unfetched == "$version" ]] && unfetched=""
  if [[ -n $unfetched ]]; then
    log "WARNING: Debian lists $package $unfetched, whose files could not be downloaded; building $version"
  fi
  chosen[${name}_package]=$package
  chosen[${name}_orig]=$(orig_file "$package" "$version")
  [[ -n ${chosen[${name}_orig]} ]] || { log "no upstream tarball of $package $version"; exit 1; }
  chosen[${name}_debian]=""
  [[ -n $(dsc_file "$package" "$version") ]] && chosen[${name}_debian]=$(debian_file "$package" "$version")
  chosen[${name}_unfetched]=$unfetched
}


# What went in, for the zip's license texts and its bill of materials: each
# library's Debian source package and version, its source files with their
# SHA-256 (the index stanza, from Debian's signed index), which of them were
# used, and the newer version listed whose files could not be downloaded.
# record_sources writes it to $prefix/bom/sources.
record_sources() {
  local name version unfetched package
  {
    echo "libraries=${names[*]}"
    for name in "${names[@]}"; do
      version=${chosen[${name}_version]} unfetched=${chosen[${name}_unfetched]}
      package=${chosen[${name}_package]}
      echo "${name}_package=$package"
      echo "${name}_version=$version"
      echo "${name}_stanza=${package}_${version#*:}.stanza"
      echo "${name}_orig=$(basename "${chosen[${name}_orig]}")"
      echo "${name}_debian=${chosen[${name}_debian]:+$(basename "${chosen[${name}_debian]}")}"
      echo "${name}_unfetched=$unfetched"
      echo "${name}_unfetched_stanza=${unfetched:+${package}_${unfetched#*:}.stanza}"
      cp "$cache/sources/${package}_${version#*:}.stanza" "$prefix/bom/"
      [[ -z $unfetched ]] || cp "$cache/sources/${package}_${unfetched#*:}.stanza" "$prefix/bom/"
    done
    echo "mingw=$mingw_version"
  } >"$prefix/bom/sources"
}
