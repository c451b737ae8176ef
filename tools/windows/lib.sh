# Shared by the scripts of tools/windows; source it, do not run it.

# The checkout; how many compilers to run at once (jobs) and quietly, from
# the checkout's own tools/lib.sh.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tools/lib.sh"
# The time of the program and its zip is the commit's, not the clock's.
use_commit_time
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
