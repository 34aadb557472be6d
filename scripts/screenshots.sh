#!/usr/bin/env bash
# Screenshots of the window and its dialogs, taken from a virtual X server (Xvfb), as PNGs in
# build/screenshots/ (or the folder given as the first argument):
#   main-idle.png, main-snapshot.png (operation panel during a snapshot), main-verify-due.png
#   (the status panel with a verification due), basic-settings.png,
#   advanced-settings.png, change-database-location.png, about.png, schedule-properties.png,
#   message-error.png,
#   message-question.png, copy-progress.png   (the screenshot harness, tessora_screenshots)
#   tessora-program.png                        (the tessora program itself, started as a user starts it)
# Nothing of the user's is touched: both run on a temporary program folder and settings.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tessora tessora_screenshots
out=$(realpath -m "${1:-build/screenshots}")
mkdir -p "$out"
screen=(-a -s "-screen 0 1280x800x24")

xvfb-run "${screen[@]}" build/default/tools/tessora_screenshots "$out" build/default/bin/tessora1.crv

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp build/default/bin/tessora1.crv "$work/tessora1.crv"
cp build/default/bin/tessora1.crv "$work/tessora.crv"
mkdir -p "$work/config/Quillon Development"
printf '[Options]\nautocheck=0\n' >"$work/config/Quillon Development/Tessora.conf"
TESSORA_HOME=$work XDG_CONFIG_HOME=$work/config xvfb-run "${screen[@]}" bash -c '
    build/default/bin/tessora 2>"$1/tessora-stderr.txt" & pid=$!
    sleep 3
    import -window root "$1/tessora-root.png"
    kill "$pid"; wait "$pid" || true' screenshot "$work"
if ! convert "$work/tessora-root.png" -trim +repage "$out/tessora-program.png"; then
    cat "$work/tessora-stderr.txt" >&2
    exit 1
fi
ls -1 "$out"
