#!/usr/bin/env bash
# The file stages against their peers, side by side in one run, on one tree with a warm cache:
#   floor        the tree's bytes over SHA-256's speed on all cores (openssl speed -evp sha256, 8 KiB)
#   hash limit   find | xargs -P<cores> openssl dgst -sha256 (every file hashed, nothing stored)
#   tessora      tessora /snap and tessora /verify (size, mtime, signature, SHA-256; the database)
#   AIDE         aide --init and aide --check with SHA-256 + size + mtime, workers = cores
# Prints seconds and peak memory of each, and the ratios the goals are stated in.
#
#   bench/files_bench.sh [TREE]      TREE defaults to /usr (at least 100,000 files and 2 GB)
# Needs a built tree (build/default/bin/tessora); installs aide and time when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(realpath "${1:-/usr}")
cores=$(nproc)
tessora=$PWD/build/default/bin/tessora
[ -x "$tessora" ] || { echo "build first: scripts/build.sh default" >&2; exit 2; }
for p in aide time; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=$(find "$tree" -xdev -type f | wc -l)
bytes=$(find "$tree" -xdev -type f -printf '%s\n' | awk '{s+=$1} END {printf "%.0f\n", s}')
echo "tree: $tree, $files files, $((bytes / 1000000)) MB, $cores cores"

# Warm the cache: every file read once.
find "$tree" -xdev -type f -print0 | xargs -0 -P"$cores" -n 500 cat >/dev/null 2>&1 || true

sha_kbs=$(openssl speed -evp sha256 -bytes 8192 -seconds 2 2>/dev/null | awk '/^sha256/ {print $2}' | tr -d k)
floor=$(awk -v b="$bytes" -v k="$sha_kbs" -v c="$cores" 'BEGIN {printf "%.2f", b / (k * 1000 * c)}')
echo "SHA-256 floor: ${floor} s (${sha_kbs} kB/s per core at 8 KiB)"

# wall seconds, peak KiB, user and system CPU seconds of one command
measure() {
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || true
    cat "$work/time"
}

# Tessora's program folder and settings, the tree as its one drive.
home=$work/home
mkdir -p "$home" "$work/config/Quillon Development"
cp build/default/bin/tessora1.crv "$home/tessora1.crv"
cp build/default/bin/tessora1.crv "$home/tessora.crv"
printf '[Options]\nautocheck=0\nDrives\\count=1\nDrives\\0=%s/\n' "$tree" >"$work/config/Quillon Development/Tessora.conf"
export TESSORA_HOME=$home XDG_CONFIG_HOME=$work/config

# AIDE with the same facts.
cat >"$work/aide.conf" <<CONF
database_in=file:$work/aide.db
database_out=file:$work/aide.db
num_workers=$cores
Facts = s+m+sha256
$tree Facts
CONF

read -r hash_s hash_kb hash_u hash_y < <(measure sh -c "find '$tree' -xdev -type f -print0 | xargs -0 -P$cores -n 200 openssl dgst -sha256")
read -r snap_s snap_kb snap_u snap_y < <(measure "$tessora" /snap)
read -r verify_s verify_kb verify_u verify_y < <(measure "$tessora" /verify)
read -r init_s init_kb init_u init_y < <(measure aide --init --config="$work/aide.conf")
read -r check_s check_kb check_u check_y < <(measure aide --check --config="$work/aide.conf")

cpu() { awk -v u="$1" -v s="$2" 'BEGIN {printf "%.2f", u + s}'; }
printf '%-22s %8s %8s %10s\n' "" seconds "CPU s" "peak MiB"
printf '%-22s %8s %8s %10s\n' "hash limit" "$hash_s" "$(cpu "$hash_u" "$hash_y")" "$((hash_kb / 1024))"
printf '%-22s %8s %8s %10s\n' "tessora /snap" "$snap_s" "$(cpu "$snap_u" "$snap_y")" "$((snap_kb / 1024))"
printf '%-22s %8s %8s %10s\n' "tessora /verify" "$verify_s" "$(cpu "$verify_u" "$verify_y")" "$((verify_kb / 1024))"
printf '%-22s %8s %8s %10s\n' "aide --init" "$init_s" "$(cpu "$init_u" "$init_y")" "$((init_kb / 1024))"
printf '%-22s %8s %8s %10s\n' "aide --check" "$check_s" "$(cpu "$check_u" "$check_y")" "$((check_kb / 1024))"
awk -v f="$floor" -v s="$snap_s" -v v="$verify_s" -v i="$init_s" -v c="$check_s" -v h="$hash_s" 'BEGIN {
    printf "/snap / floor          %.2f   (goal: at most 2)\n", s / f
    printf "aide --init / /snap    %.2f   (goal: at least 5)\n", i / s
    printf "aide --check / /verify %.2f   (goal: at least 8)\n", c / v
    printf "/snap / hash limit     %.2f\n", s / h
}'
# On a busy machine wall times stretch; CPU time against the single-core SHA-256 time of the
# tree's bytes does not.
awk -v f="$floor" -v c="$cores" -v su="$snap_u" -v ss="$snap_y" -v vu="$verify_u" -v vs="$verify_y" 'BEGIN {
    printf "/snap CPU / SHA-256 CPU    %.2f\n", (su + ss) / (f * c)
    printf "/verify CPU / SHA-256 CPU  %.2f\n", (vu + vs) / (f * c)
}'
