#!/usr/bin/env bash
# Builds the Debian packages the way the README tells an operator to
# (`dpkg-buildpackage -us -uc -b` in a checkout) and checks them as Debian's
# tools do:
#   - lintian (this release's) reports no error and no warning on any of
#     them; what it does say is shown;
#   - each package holds exactly its files: pfxpack the window program, its
#     desktop entry, AppStream metainfo, icons and man page; pfxpack-cli the
#     command-line program and its man page; each its copyright and
#     changelog;
#   - Depends is computed from the programs' libraries: pfxpack's names
#     the packages of Qt 5 Widgets, libcrypto and libc here, pfxpack-cli's
#     those of libcrypto and libc, and nothing that apt would install for
#     it is of Qt or X;
#   - the desktop entry passes desktop-file-validate without a hint, the
#     metainfo appstreamcli validate (on its own and with the desktop entry
#     and icons of the unpacked tree), and each man page is compressed,
#     found by man in the unpacked tree and read by lexgrog;
#   - both programs start from the unpacked tree;
#   - `cmake --install` lays out the same files.
# Then it builds the packages a second time, from a copy of the checkout in
# another folder, and requires each .deb to be the same bytes.
#
#   tools/check-package.sh [output dir]   (default: a temporary folder;
#                                          the .deb files are left there)
# The builds stay quiet unless they fail, and then show all they printed.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
source tests/lib/test-lib.sh

./tools/install-deps.sh package

# Every scratch folder is made inside one, removed at the end (scratch
# runs in the subshell of $(...), so it cannot keep a list for the trap).
scratch_root=$(mktemp -d)
trap 'rm -rf "$scratch_root"' EXIT
scratch() { mktemp -d -p "$scratch_root"; }
output=${1:-}
if [[ -z $output ]]; then
  output=$(scratch)
fi
mkdir -p "$output"
output=$(realpath "$output")

# dpkg-buildpackage dates the files by debian/changelog, as it does for
# anyone who runs it.
unset SOURCE_DATE_EPOCH
export DEB_BUILD_OPTIONS="parallel=$jobs"

# build FOLDER: a clone of this checkout at its commit (the window names
# its commit), with this tree's files, changed or new, laid over it, at
# FOLDER/pfxpack, built there; the packages land in FOLDER.
build() {
  local copy=$1/pfxpack
  git clone -q --no-hardlinks . "$copy"
  git -C "$copy" checkout -q "$(git rev-parse HEAD)"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
    tar --null -T - -cf - | tar -xf - -C "$copy"
  git ls-files -z --deleted | (cd "$copy" && xargs -0 -r rm -f --)
  (cd "$copy" && quietly dpkg-buildpackage -us -uc -b)
}
first=$(scratch)/first
mkdir -p "$first"
build "$first"

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
mapfile -t packages < <(sed -n 's/^Package: //p' debian/control)
for package in "${packages[@]}"; do
  deb=$first/${package}_${version}_$arch.deb
  [[ -f $deb ]] || { test_fail "no $(basename "$deb")"; continue; }
  cp "$deb" "$output/"
done
[[ $check_failed -eq 0 ]] || exit 1
cp "$first"/*-dbgsym_*.deb "$output/" 2>/dev/null || true
echo "packages: $(cd "$output" && echo *.deb)"

# lintian on every package built, debug symbols included. --fail-on is
# not in every lintian: its exit status is not used, its tags are.
for deb in "$first"/*.deb; do
  tags=$(lintian --info --show-overrides "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  [[ -n $tags ]] && printf '%s\n' "$tags"
  if grep -Eq '^[EW]: ' <<<"$tags"; then
    test_fail "lintian reports errors or warnings on $(basename "$deb")"
  fi
done

common=(./usr/share/doc/PACKAGE/changelog.gz ./usr/share/doc/PACKAGE/copyright)
icons=()
for png in dist/icons/pfxpack-*.png; do
  size=${png##*-}
  size=${size%.png}
  icons+=("./usr/share/icons/hicolor/${size}x$size/apps/pfxpack.png")
done
expected_pfxpack=(./usr/bin/pfxpack ./usr/share/man/man1/pfxpack.1.gz
  ./usr/share/applications/org.example.pfxpack.desktop
  ./usr/share/metainfo/org.example.pfxpack.metainfo.xml
  ./usr/share/icons/hicolor/scalable/apps/pfxpack.svg "${icons[@]}")
expected_pfxpack_cli=(./usr/bin/pfxpack-cli ./usr/share/man/man1/pfxpack-cli.1.gz)

# owner SONAME: the one installed package that holds SONAME.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
owner() {
  dpkg-query -S "*/$multiarch/$1" 2>/dev/null |
    sed -n 's/^\([^:,]*\)[^ ]*: \/.*/\1/p' | sort -u
}

installed_files=()
for package in "${packages[@]}"; do
  deb=$first/${package}_${version}_$arch.deb
  list=expected_${package//-/_}[@]
  expected=("${!list}" "${common[@]//PACKAGE/$package}")
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
  [[ $files == "$(printf '%s\n' "${expected[@]}" | sort)" ]] ||
    test_fail "$package: file list is not exactly ${expected[*]}: $(echo "$files" | tr '\n' ' ')"
  installed_files+=("${expected[@]}")

  field() { dpkg-deb -f "$deb" "$1"; }
  [[ $(field Section) == utils ]] || test_fail "$package: Section is $(field Section)"
  depends=$(field Depends)
  echo "$package Depends: $depends"
  sonames=(libcrypto.so.3 libc.so.6)
  [[ $package == pfxpack ]] && sonames+=(libQt5Widgets.so.5)
  for soname in "${sonames[@]}"; do
    holder=$(owner "$soname")
    if [[ -z $holder || $holder == *$'\n'* ]]; then
      test_fail "not one installed package holds $multiarch/$soname: ${holder//$'\n'/ }"
      continue
    fi
    grep -Eq "(^|, )$holder( |,|$)" <<<"$depends" || test_fail "$package: Depends lacks $holder ($soname)"
  done
  if [[ $package == pfxpack-cli ]]; then
    # Everything that installing it pulls in, as apt resolves Depends.
    names=$(sed -e 's/([^)]*)//g' -e 's/[,|]/ /g' <<<"$depends")
    # shellcheck disable=SC2086
    pulled=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
      --no-breaks --no-replaces --no-enhances $names 2>/dev/null | grep -v '^ ' | sort -u)
    echo "pfxpack-cli pulls in: $(echo $pulled)"
    if grep -Eq '^(libqt|qt|libx11|libxcb|libgl|libegl|libwayland|x11-)' <<<"$pulled"; then
      test_fail "pfxpack-cli pulls in Qt or X: $(echo $pulled)"
    fi
  fi

  root=$(scratch)
  dpkg-deb -x "$deb" "$root"
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    program=$(basename "$page" .1.gz)
    # gzip -n, as dh_compress writes it: deflate, no flags (so no file
    # name), no time.
    [[ $(head -c 8 "$page" | od -An -tx1 | tr -d ' ') == 1f8b080000000000 ]] ||
      test_fail "$page carries a name or time"
    [[ $(MANPATH=$root/usr/share/man man -w "$program" 2>&1) == "$page" ]] ||
      test_fail "man does not find $program in the unpacked package"
    [[ $(lexgrog "$page") == "$page: \"$program - "* ]] || test_fail "lexgrog: $(lexgrog "$page" 2>&1)"
  done
  case $package in
    pfxpack)
      desktop=$root/usr/share/applications/org.example.pfxpack.desktop
      hints=$(desktop-file-validate "$desktop" 2>&1) && [[ -z $hints ]] ||
        test_fail "desktop-file-validate: $hints"
      appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.pfxpack.metainfo.xml" ||
        test_fail "appstreamcli rejects the metainfo"
      appstreamcli validate-tree --no-net "$root" || test_fail "appstreamcli rejects the installed tree"
      # The window stays up until closed: still running after a few
      # seconds (timeout's 124) means it started.
      status=0
      QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/pfxpack" || status=$?
      [[ $status -eq 124 ]] || test_fail "installed pfxpack exited with status $status at start"
      ;;
    pfxpack-cli)
      "$root/usr/bin/pfxpack-cli" --version >/dev/null ||
        test_fail "installed pfxpack-cli --version failed"
      ;;
  esac
done

# `cmake --install` lays out the same files under any prefix, without the
# compression and the documents that the packaging adds.
prefix=$(scratch)
build_tree=$(scratch)
quietly cmake -S . -B "$build_tree" -DPFXPACK_BUILD_TESTS=OFF -DPFXPACK_MANPAGES=ON
quietly cmake --build "$build_tree" --parallel "$jobs"
quietly cmake --install "$build_tree" --prefix "$prefix"
installed=$(cd "$prefix" && find . -type f | sort)
wanted=$(printf '%s\n' "${installed_files[@]}" | grep -v '^\./usr/share/doc/' |
  sed -e 's|^\./usr/|./|' -e 's|\.gz$||' | sort)
[[ $installed == "$wanted" ]] || test_fail "cmake --install wrote: $(echo "$installed" | tr '\n' ' ')"

# Reproducible: the same sources in another folder give the same packages.
second=$(scratch)/some/other/folder
mkdir -p "$second"
build "$second"
for deb in "$first"/*.deb; do
  again=$second/$(basename "$deb")
  if cmp -s "$deb" "$again"; then
    echo "reproducible: $(basename "$deb") ($(sha256sum <"$deb" | cut -c1-16))"
  else
    test_fail "$(basename "$deb") built in $second differs"
    if command -v diffoscope >/dev/null; then
      diffoscope --text - "$deb" "$again" | head -n 60 || true
    fi
  fi
done

test_done
echo "package check passed"
