#!/usr/bin/env bash
# Builds the engine's fuzz target (preset "fuzz", clang) and runs it for a bounded time over a
# copy of the corpus in engine/fuzz/corpus (inputs it finds stay in the copy, not in the tree).
# Usage: scripts/fuzz.sh [SECONDS]   (default 60). A crash or sanitizer report fails the run and
# leaves the input as crash-* in build/fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target crvengine_fuzz -j "$(nproc)"
work=build/fuzz/corpus-run
findings=build/fuzz/findings
rm -rf "$work"
mkdir -p "$work" "$findings"
cp engine/fuzz/corpus/* "$work"/
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    build/fuzz/engine/crvengine_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=30 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$work"
