# shellcheck shell=bash
# The cross toolchain that every library is built with (sourced by
# build-deps.sh): make_toolchain.

# Debian's MinGW-w64 has two thread models; the posix one gives std::thread
# and std::mutex. OpenSSL, Qt and the program must all use the same one, so
# a folder of plain-named links to the posix compilers serves as the cross
# prefix of every build. The compilers are small scripts that map the build
# folder and the install trees to fixed names (PFXPACK_PREFIX_MAP,
# PFXPACK_DEPS_MAP), so that no path of this machine reaches an object
# file: a flag given to OpenSSL's Configure would be copied into the
# library's build information with the path in it.
triplet=x86_64-w64-mingw32
toolbin="$cache/toolchain-bin"
# The builds find the compilers on PATH by their plain names: OpenSSL
# copies the compiler's name into its build information.
cross="$triplet-"

# make_toolchain: the folder of compilers, and mingw_version, the compiler's
# and the MinGW-w64 headers' versions.
make_toolchain() {
  local tool name c
  rm -rf "$toolbin"
  mkdir -p "$toolbin"
  for tool in /usr/bin/$triplet-*; do
    name=$(basename "$tool")
    case $name in
      *-posix | *-win32) continue ;;
    esac
    ln -sf "$tool" "$toolbin/$name"
  done
  for c in gcc g++ c++ cpp; do
    rm -f "$toolbin/$triplet-$c"
    cat >"$toolbin/$triplet-$c" <<SCRIPT
#!/bin/sh
exec /usr/bin/$triplet-$c-posix \${PFXPACK_PREFIX_MAP:+"-ffile-prefix-map=\$PFXPACK_PREFIX_MAP"} \\
  \${PFXPACK_DEPS_MAP:+"-ffile-prefix-map=\$PFXPACK_DEPS_MAP"} "\$@"
SCRIPT
    chmod +x "$toolbin/$triplet-$c"
  done
  mingw_version="$("$toolbin/${cross}gcc" -dumpfullversion) $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"
}
