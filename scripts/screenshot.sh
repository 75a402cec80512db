#!/usr/bin/env bash
# Starts the program under a virtual display and saves a picture of the screen.
# Usage: scripts/screenshot.sh OUTPUT.png [SECONDS_TO_WAIT] [-- program arguments]
set -euo pipefail
out=${1:?usage: screenshot.sh OUTPUT.png [SECONDS]}
wait_s=${2:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
display=:$(( (RANDOM % 400) + 200 ))

# A runtime folder of its own: the program never meets the converter registry
# of a run the user has going.
runtime=$(mktemp -d)
export XDG_RUNTIME_DIR=$runtime

Xvfb "$display" -screen 0 800x500x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
program=
trap 'kill $program "$xvfb" 2>/dev/null || true; rm -rf "$runtime"' EXIT
sleep 1
DISPLAY=$display "${QUENDA_PROGRAM:-$here/build/quenda}" &
program=$!
sleep "$wait_s"
ffmpeg -loglevel error -y -f x11grab -video_size 800x500 -i "$display" -frames:v 1 "$out"
echo "saved $out"
