#!/usr/bin/env bash
# The file stage's reading against the hashing limit of this machine, on one tree, warm cache:
#   - the SHA-256 floor: the tree's bytes over (openssl speed -evp sha256 at 8 KiB blocks x cores);
#   - the hashing pipeline (walk, facts of every file, objects in the walk's order), one worker
#     per core, from file_pipeline_bench (it runs the stage twice; the figures are per run);
#   - find TREE -type f | xargs -P<cores> openssl dgst -sha256.
# Each line gives the wall time and the CPU time (user + system) it took; on a machine shared
# with other work the CPU times are the steadier figures.
#
#   bench/file_pipeline.sh [TREE] [BUILD_DIR]     (defaults: /usr/share, build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-/usr/share}
build=${2:-build/default}
bench=$build/bench/file_pipeline_bench
cores=$(nproc)
[ -x "$bench" ] || { echo "build $bench first (cmake --build --preset default --target file_pipeline_bench)" >&2; exit 2; }

files=$(find "$tree" -xdev -type f | wc -l)
bytes=$(find "$tree" -xdev -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')
echo "tree: $tree, $files files, $((bytes / 1000000)) MB, $cores cores"

# Warm the cache.
find "$tree" -xdev -type f -print0 | xargs -0 -P"$cores" cat >/dev/null 2>&1 || true

rate=$(openssl speed -evp sha256 -bytes 8192 -seconds 3 2>/dev/null |
    awk '/^sha256/ { v = $NF; sub(/k$/, "", v); print v * 1000 }')
floor=$(awk -v b="$bytes" -v r="$rate" -v c="$cores" 'BEGIN { printf "%.2f", b / (r * c) }')
echo "SHA-256 floor: $floor s ($(awk -v r="$rate" 'BEGIN { printf "%.0f", r / 1e6 }') MB/s per core)"

# Runs a command and prints "WALL CPU" in seconds (CPU: user + system of the command's processes).
timed() {
    local out
    out=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 | tail -1)
    awk -v d="${DIVIDE:-1}" '{ printf "%.2f %.2f\n", $1 / d, ($2 + $3) / d }' <<<"$out"
}

read -r pwall pcpu < <(DIVIDE=2 timed "$bench" --tree="$tree" --benchmark_filter="BM_Pipeline/workers:$cores/")
echo "pipeline ($cores workers): $pwall s wall, $pcpu s CPU"

read -r xwall xcpu < <(timed bash -c "find '$tree' -xdev -type f -print0 | xargs -0 -P$cores -n 64 openssl dgst -sha256")
echo "find | xargs -P$cores openssl dgst -sha256: $xwall s wall, $xcpu s CPU"

awk -v p="$pwall" -v f="$floor" -v x="$xwall" -v pc="$pcpu" -v xc="$xcpu" 'BEGIN {
    printf "pipeline / floor: %.2f (wall); xargs / pipeline: %.2f (wall), %.2f (CPU)\n", p / f, x / p, xc / pc }'
