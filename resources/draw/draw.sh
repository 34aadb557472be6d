#!/usr/bin/env bash
# Redraws the program's pictures (resources/*.png) with Qt's painter. A development step only: the
# PNGs are kept in the repository and the build uses them as they are.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -O1 -fPIC "$here/drawpictures.cpp" -o "$work/drawpictures" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$work/drawpictures" "$here/.."
