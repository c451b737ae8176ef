# Shared by the scripts of tools/windows; source it, do not run it.

# The checkout, and how many compilers to run at once.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
jobs=${PFXPACK_JOBS:-$(nproc 2>/dev/null || echo 2)}
# The time of the program and its zip is the commit's, not the clock's.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH
# The cache of built dependencies and downloaded sources, outside the checkout.
windows_cache=${PFXPACK_WINDOWS_CACHE:-$HOME/.cache/pfxpack-windows}
# The cross build of the program and its tests.
windows_build=${PFXPACK_WINDOWS_BUILD:-$root/build-windows}

# Stage timings: stage NAME starts one, stage_end closes it, and
# print_stages lists them all.
stage_names=()
stage_seconds=()
stage_started=0
stage() {
  stage_names+=("$1")
  stage_started=$SECONDS
  echo "== $1"
}
stage_end() { stage_seconds+=($((SECONDS - stage_started))); }
print_stages() {
  local i
  for i in "${!stage_seconds[@]}"; do
    printf '  %-24s %5d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
  done
}
