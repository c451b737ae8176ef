#!/usr/bin/env bash
# The whole process, start to exit: pfxpack-cli against
# `openssl pkcs12 -export -legacy -nomaciter`, which writes the same
# profile (RC2-40 certificates and a 3DES key with 2,048 iterations each,
# a one-iteration SHA-1 MAC), on the same inputs (bench/data: RSA-2048 and
# P-256 leaves with a two-certificate chain) and the same password file,
# side by side in one hyperfine run, then a table of the ratios. Each
# program's start-up alone (`pfxpack-cli --version`, `openssl version`:
# loading and relocating the libraries, no cryptography) runs beside them.
#
#   bench/process_bench.sh PFXPACK_CLI [HYPERFINE OPTION...]
#
# hyperfine runs one command's runs one after the other; on a shared
# machine a burst of load (or of disk writes, which the output's flush
# waits on) would then fall on one command alone. So the run is made of
# rounds, each running every command in turn: BENCH_PROCESS_ROUNDS rounds
# (default 10) of BENCH_PROCESS_RUNS runs of each command (default 50).
# The table gives the medians over all runs, and the median over the
# rounds of each round's ratio of medians.
set -euo pipefail
cli=${1:?usage: $0 PFXPACK_CLI [HYPERFINE OPTION...]}
shift
data=$(cd "$(dirname "$0")/data" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' 'pfxpack-bench' >"$work/password"

# A command line for hyperfine's own word splitting (--shell=none).
words() { printf '%q ' "$@"; }

commands=(-n "pfxpack-cli --version" "$(words "$cli" --version)" -n "openssl version" "openssl version")
for set in rsa2048 p256; do
  commands+=(-n "pfxpack-cli $set"
    "$(words "$cli" --cert "$data/$set.crt" --key "$data/$set.key" --ca "$data/ca.pem" \
      --password-file "$work/password" --out "$work/$set-ours.p12")")
  commands+=(-n "openssl $set"
    "$(words openssl pkcs12 -export -legacy -nomaciter -in "$data/$set.crt" -inkey "$data/$set.key" \
      -certfile "$data/ca.pem" -passout "file:$work/password" -out "$work/$set-openssl.p12")")
done

rounds=${BENCH_PROCESS_ROUNDS:-10}
for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  hyperfine --shell=none --style none --warmup 10 --runs "${BENCH_PROCESS_RUNS:-50}" \
    --export-json "$work/round-$round.json" "$@" "${commands[@]}"
done

# Both programs wrote a file that openssl reads back with the password:
# the figures are of exports that worked.
for f in "$work"/*.p12; do
  openssl pkcs12 -legacy -in "$f" -passin "file:$work/password" -noout ||
    { echo "$f: not a PKCS#12 file that opens with the password" >&2; exit 1; }
done

python3 - "$work"/round-*.json <<'EOF'
import json, statistics, sys
rounds = [{r["command"]: r["times"] for r in json.load(open(f))["results"]} for f in sys.argv[1:]]
def median(name):
    return statistics.median(t for r in rounds for t in r[name])
def ratio(ours, theirs):
    return statistics.median(statistics.median(r[ours]) / statistics.median(r[theirs]) for r in rounds)
runs = sum(len(t) for t in rounds[0].values()) // len(rounds[0])
print(f"\n{len(rounds)} rounds of {runs} runs of each command; median wall times, start to exit.\n")
print("| process | pfxpack-cli | openssl | pfxpack-cli / openssl |")
print("|---|---|---|---|")
rows = [("start-up alone", "pfxpack-cli --version", "openssl version")]
rows += [(f"export, {name}", f"pfxpack-cli {name}", f"openssl {name}") for name in ("rsa2048", "p256")]
for label, ours, theirs in rows:
    print(f"| {label} | {median(ours) * 1e3:.2f} ms | {median(theirs) * 1e3:.2f} ms | {ratio(ours, theirs):.2f} |")
EOF
