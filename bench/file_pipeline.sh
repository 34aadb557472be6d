#!/usr/bin/env bash
# The file stage's reading against the hashing limit of this machine, on one tree, warm cache:
#   - the SHA-256 floor: the tree's bytes over (openssl speed -evp sha256 at 8 KiB blocks x cores);
#   - the hashing pipeline (walk, facts of every file, objects in the walk's order), one worker
#     per core, from file_pipeline_bench;
#   - find TREE -type f | xargs -P<cores> openssl dgst -sha256.
#
#   bench/file_pipeline.sh [TREE] [BUILD_DIR]     (defaults: /usr/share, build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-/usr/share}
build=${2:-build/default}
bench=$build/bench/file_pipeline_bench
cores=$(nproc)
[ -x "$bench" ] || { echo "build $bench first (cmake --build --preset default --target file_pipeline_bench)" >&2; exit 2; }

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

files=$(find "$tree" -xdev -type f | wc -l)
bytes=$(find "$tree" -xdev -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')
echo "tree: $tree, $files files, $((bytes / 1000000)) MB, $cores cores"

# Warm the cache.
find "$tree" -xdev -type f -print0 | xargs -0 -P"$cores" cat >/dev/null 2>&1 || true

rate=$(openssl speed -evp sha256 -bytes 8192 -seconds 3 2>/dev/null | awk '/^sha256/ { v = $NF; sub(/k$/, "", v); print v * 1000 }')
floor=$(awk -v b="$bytes" -v r="$rate" -v c="$cores" 'BEGIN { printf "%.2f", b / (r * c) }')
echo "SHA-256 floor: $floor s ($(awk -v r="$rate" 'BEGIN { printf "%.0f", r / 1e6 }') MB/s per core)"

# The mean wall time of the bench's passes, in milliseconds on its console output.
pipeline=$("$bench" --tree="$tree" --benchmark_filter="BM_Pipeline/workers:$cores/" 2>/dev/null |
    awk '/^BM_Pipeline/ { printf "%.2f", $2 / 1000 }')
echo "pipeline ($cores workers): $pipeline s"

start=$(now)
find "$tree" -xdev -type f -print0 | xargs -0 -P"$cores" -n 64 openssl dgst -sha256 >/dev/null 2>&1 || true
xargs=$(seconds "$start" "$(now)")
echo "find | xargs -P$cores openssl dgst -sha256: $xargs s"

awk -v p="$pipeline" -v f="$floor" -v x="$xargs" \
    'BEGIN { printf "pipeline / floor: %.2f; xargs / pipeline: %.2f\n", p / f, x / p }'
