#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/.
# Usage: scripts/build.sh [TARGET...]   (no targets: everything, tests included)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$here/build" -j"$(nproc)" "${targets[@]}"
