#!/usr/bin/env bash
# Runs the demo on a virtual display and drives it through the real window as a
# user would: choose the first save folder, press start, wait for the queue to
# finish, check the cropped files, and save two screenshots (during a
# download and at the end).
#
#   scripts/real-display-test.sh [SCREENSHOT_DIR]     (default: build/real-display)
#
# QUENDA_BUILD_DIR names an existing build; otherwise build/ is built first.
set -euo pipefail
# A real display, not Qt's offscreen stand-in.
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
here=$(cd "$(dirname "$0")/.." && pwd)
shots=${1:-$here/build/real-display}
mkdir -p "$shots"
if [ -z "${QUENDA_BUILD_DIR:-}" ]; then
    "$here/scripts/build.sh" quenda quenda-store quenda-siteini quenda-standin
    export QUENDA_BUILD_DIR=$here/build
fi

scratch=$(mktemp -d)
display=:$(( (RANDOM % 500) + 100 ))
xvfb_pid= run_pid=
clean_up() {
    [ -z "$run_pid" ] || { kill -TERM "$run_pid" 2>/dev/null || true; wait "$run_pid" 2>/dev/null || true; }
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap clean_up EXIT

fail() {
    echo "real-display: FAILED: $*" >&2
    shot "$shots/failure.png" || true
    exit 1
}
shot() {
    ffmpeg -loglevel error -y -f x11grab -video_size 624x356 -i "$display+50,50" -frames:v 1 "$1"
}
# Screen positions: the window stands at (50, 50).
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.4; }

Xvfb "$display" -screen 0 800x500x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

# The save folder choices start with the home folder; keep the run's files apart.
export HOME=$scratch/home
mkdir -p "$HOME"
save=$HOME/video
"$here/scripts/run.sh" >"$scratch/run.log" 2>&1 &
run_pid=$!

xdotool search --sync --limit 1 --name 'Quenda' >/dev/null || fail "the window did not appear"
sleep 1
click 165 90            # the 功能设置 page
click 379 283           # open 保存编辑框 ...
click 379 283           # ... and take its first entry
click 362 329           # 开始按钮
click 100 90            # back to the 状态显示 page to watch
sleep 1.6               # two progress ticks into the first download
shot "$shots/during-download.png"

expected=("演示一 新闻片段 裁顶80像素.flv:280" "演示二 旅行片段 裁顶100像素.flv:260"
          "演示四 评测片段 裁顶80像素.flv:280" "演示六 普通片段 裁顶50像素.flv:310")
finished() {
    for entry in "${expected[@]}"; do [ -f "$save/${entry%:*}" ] || return 1; done
    [ ! -e "$save/原视频.flv" ] && [ ! -e "$save/转视频.flv" ]
}
for _ in $(seq 240); do finished && break; sleep 1; done
finished || fail "the queue did not finish within 4 minutes: $(ls "$save" 2>&1)"
sleep 2
shot "$shots/finished.png"

for entry in "${expected[@]}"; do
    file=$save/${entry%:*}
    height=$(ffprobe -v error -select_streams v:0 -show_entries stream=height -of csv=p=0 "$file")
    [ "$height" = "${entry##*:}" ] || fail "$file is $height pixels high, expected ${entry##*:}"
done
count=$(find "$save" -type f | wc -l)
[ "$count" -eq "${#expected[@]}" ] || fail "the save folder holds $count files: $(ls "$save")"

xdotool key Return; sleep 0.5   # the empty-queue message
click 661 63                      # 关闭
status=0
wait "$run_pid" || status=$?
run_pid=
[ "$status" -eq 0 ] || fail "the program ended with code $status"
echo "real-display: passed; screenshots in $shots"
