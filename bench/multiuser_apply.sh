#!/usr/bin/env bash
# The cost of sharing a database file: ROWS inserts (a files-shaped row with a 400-byte memo,
# enciphered) applied by one crvtool process opened single-user, by one opened --multi-user, and
# split between two --multi-user processes running at once. Each run starts from the same empty
# file. Prints the wall seconds of each and the ratios to the single-user run.
#
# Usage: bench/multiuser_apply.sh [ROWS] [BUILD_DIR]   (defaults 20000, build/default)
set -euo pipefail
rows=${1:-20000}
build=${2:-build/default}
crvtool="$build/bin/crvtool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/schema.json" <<'EOF'
{"name":"files","fields":[
  {"name":"fnhash","type":"STRING","size":32},
  {"name":"n","type":"AUTOINC"},
  {"name":"filedt","type":"DATETIME"},
  {"name":"filesize","type":"LARGEINT"},
  {"name":"body","type":"MEMO","blob":{"compression":"ZLIB","mode":1,"blockSize":102400}}],
 "indexes":[{"name":"index","columns":[{"field":"fnhash"}]}]}
EOF
"$crvtool" create "$work/empty.crv" --password pw --max-connections 4 >/dev/null
"$crvtool" create-table "$work/empty.crv" --password pw --schema "$work/schema.json"

body=$(printf 'x%.0s' $(seq 400))
make_ops() { # FILE FIRST COUNT
    awk -v first="$2" -v count="$3" -v body="$body" 'BEGIN {
        for (i = first; i < first + count; i++)
            printf "{\"op\":\"insert\",\"table\":\"files\",\"values\":{\"fnhash\":\"%032d\",\"filedt\":\"2026-12-13T01:02:03\",\"filesize\":%d,\"body\":\"%s\"}}\n", i, i, body
    }' >"$1"
}
half=$((rows / 2))
make_ops "$work/all.jsonl" 0 "$rows"
make_ops "$work/first.jsonl" 0 "$half"
make_ops "$work/second.jsonl" "$half" "$((rows - half))"

seconds() { # the wall time of "$@"
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}
single() { cp "$work/empty.crv" "$work/db.crv"; "$crvtool" apply "$work/db.crv" --password pw "$work/all.jsonl"; }
shared() {
    cp "$work/empty.crv" "$work/db.crv"
    "$crvtool" apply --multi-user "$work/db.crv" --password pw "$work/all.jsonl"
}
two() {
    cp "$work/empty.crv" "$work/db.crv"
    "$crvtool" apply --multi-user "$work/db.crv" --password pw "$work/first.jsonl" &
    local first=$!
    "$crvtool" apply --multi-user "$work/db.crv" --password pw "$work/second.jsonl"
    wait "$first"
}

t_single=$(seconds single)
t_shared=$(seconds shared)
t_two=$(seconds two)
"$crvtool" check "$work/db.crv" --password pw >/dev/null
awk -v rows="$rows" -v a="$t_single" -v b="$t_shared" -v c="$t_two" 'BEGIN {
    printf "rows %d\nsingle-user         %.2f s\nmulti-user, 1 proc  %.2f s  (%.2fx)\n", rows, a, b, b / a
    printf "multi-user, 2 procs %.2f s  (%.2fx)\n", c, c / a
}'
