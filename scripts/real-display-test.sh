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
xvfb_pid= run_pid= watched=
clean_up() {
    [ -z "$run_pid" ] || { kill -TERM "$run_pid" 2>/dev/null || true; wait "$run_pid" 2>/dev/null || true; }
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap clean_up EXIT

fail() {
    echo "real-display: FAILED: $*" >&2
    shot "$shots/failure.png" || true
    [ ! -s "$scratch/run.log" ] || { echo "real-display: the program's output:" >&2; cat "$scratch/run.log" >&2; }
    exit 1
}
shot() {
    ffmpeg -loglevel error -y -f x11grab -video_size 624x356 -i "$display+50,50" -frames:v 1 "$1"
}
# Screen positions: the window stands at (50, 50).
click() { xdotool mousemove "$1" "$2" click 1; }

# wait_for SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; fails
# naming WHAT when the time is up or the program has ended meanwhile.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        if [ -n "$watched" ] && ! kill -0 "$watched" 2>/dev/null; then
            fail "the program ended while the test waited for $what"
        fi
        [ "$SECONDS" -lt "$deadline" ] || fail "waited ${seconds} s for $what"
        sleep 0.1
    done
}

# The program's mapped windows: its main window, and a list or message box
# while one is open.
program_windows() { xdotool search --onlyvisible --pid "$program" 2>/dev/null | wc -l; }
windows_are() { [ "$(program_windows)" -eq "$1" ]; }
main_window_found() {
    window=$(xdotool search --onlyvisible --name 'Quenda' 2>/dev/null | head -n 1)
    [ -n "$window" ]
}
# A window of the program other than the main one, with no list open: a message box.
message_box() { xdotool search --onlyvisible --pid "$program" 2>/dev/null | grep -vx "$window" | head -n 1; }
has_message_box() { [ -n "$(message_box)" ]; }
# The open list ignores a click that comes too soon after it opened: click
# its first entry until it closes.
take_first_entry() {
    windows_are 1 && return 0
    click 379 283
    sleep 0.5
    windows_are 1
}
file_grows() { [ -s "$1" ]; }
download_started() {
    ! has_message_box || fail "a message box came up after the start click"
    file_grows "$save/原视频.flv"
}

Xvfb "$display" -screen 0 800x500x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
display_ready() { xdotool getmouselocation >/dev/null 2>&1; }
wait_for 10 "the virtual display $display" display_ready

# The save folder choices start with the home folder; keep the run's files
# apart, and its converter registry too.
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
save=$HOME/video
"$here/scripts/run.sh" >"$scratch/run.log" 2>&1 &
run_pid=$!
watched=$run_pid

window=
wait_for 120 "the window titled Quenda" main_window_found
program=$(xdotool getwindowpid "$window")
[ -n "$program" ] || fail "the window names no process"
wait_for 10 "the window to stand alone" windows_are 1

click 165 90            # the 功能设置 page
click 379 283           # open 保存编辑框 ...
wait_for 10 "the save folder list to open" windows_are 2
wait_for 10 "the save folder list to take its first entry and close" take_first_entry
click 362 329           # 开始按钮
wait_for 60 "the first download to start ($save/原视频.flv)" download_started
click 100 90            # back to the 状态显示 page to watch
sleep 0.6               # the page switch and a progress tick reach the screen
shot "$shots/during-download.png"

expected=("演示一 新闻片段 裁顶80像素.flv:280" "演示二 旅行片段 裁顶100像素.flv:260"
          "演示四 评测片段 裁顶80像素.flv:280" "演示六 普通片段 裁顶50像素.flv:310"
          "演示七 三段合一 裁顶100像素.flv:260" "演示八 加密分片流 裁顶80像素.flv:280"
          "演示九 一次性地址 裁顶80像素.flv:280")
finished() {
    for entry in "${expected[@]}"; do [ -f "$save/${entry%:*}" ] || return 1; done
    [ ! -e "$save/原视频.flv" ] && [ ! -e "$save/转视频.flv" ]
}
wait_for 240 "the queue to finish with ${#expected[@]} files in $save" finished
wait_for 60 "the empty-queue message box" has_message_box
shot "$shots/finished.png"

made=("${expected[@]}")
for entry in "${made[@]}"; do
    file=$save/${entry%:*}
    height=$(ffprobe -v error -select_streams v:0 -show_entries stream=height -of csv=p=0 "$file")
    [ "$height" = "${entry##*:}" ] || fail "$file is $height pixels high, expected ${entry##*:}"
done
count=$(find "$save" -type f | wc -l)
[ "$count" -eq "${#made[@]}" ] || fail "the save folder holds $count files: $(ls "$save")"

box=$(message_box)
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
wait_for 10 "the empty-queue message box to close after Return" windows_are 1
click 661 63            # 关闭
program_ended() { ! kill -0 "$run_pid" 2>/dev/null; }
watched=
wait_for 20 "the program to end after 关闭" program_ended
status=0
wait "$run_pid" || status=$?
run_pid=
[ "$status" -eq 0 ] || fail "the program ended with code $status"
echo "real-display: passed; screenshots in $shots"
