#!/usr/bin/env bash
# Starts the built program twice in one workspace on a virtual display, with
# a home and runtime folder of the test's own: the second copy must put up
# a box saying a copy runs there, end with code 0 once it is answered, and
# leave every file of the workspace as the first copy has it. A copy killed
# outright must not keep the next one from starting.
set -euo pipefail
unset QT_QPA_PLATFORM WAYLAND_DISPLAY QUENDA_WORKSPACE QUENDA_SITE_KEY
build=$(cd "${1:?build folder}" && pwd)
scratch=$(mktemp -d)
xvfb_pid= first_pid= second_pid= third_pid=

stop() {
    [ -n "$1" ] || return 0
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
clean_up() {
    stop "$third_pid"
    stop "$second_pid"
    stop "$first_pid"
    stop "$xvfb_pid"
    rm -rf "$scratch"
}
trap clean_up EXIT
fail() {
    echo "second copy: FAILED: $*" >&2
    for log in "$scratch"/*.log; do
        [ ! -s "$log" ] || sed "s|^|  $(basename "$log"): |" "$log" >&2
    done
    exit 1
}

export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$HOME" && mkdir -p -m 700 "$XDG_RUNTIME_DIR"
work=$scratch/work
mkdir -p "$work"
"$build/quenda-siteini" write "$work/site.ini" 工作区 W01
"$build/quenda-store" create "$work/max.edb" >/dev/null
"$build/quenda-store" add "$work/max.edb" http://page.test/1 http://page.test/2 >/dev/null
title='工作区\[Quenda\]'

Xvfb -displayfd 3 -screen 0 800x500x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "the virtual display did not start"
export DISPLAY=:$(cat "$scratch/display")
# The update check goes to a closed loopback port: nothing leaves the machine.
export QUENDA_SERVER_HOST=127.0.0.1:1

# Answers the id of a window of process $1 named exactly $2, waiting for it
# while the process runs (at most about 30 s).
wait_for_window() {
    local id
    for _ in $(seq 300); do
        id=$(xdotool search --all --pid "$1" --name "^$2\$" 2>/dev/null | head -n 1) || true
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
# Every file of the workspace, hidden ones too, with its contents.
snapshot() {
    (cd "$work" && find . -type f | LC_ALL=C sort | xargs -d '\n' sha256sum)
}

(cd "$work" && exec "$build/quenda") >"$scratch/first.log" 2>&1 &
first_pid=$!
wait_for_window "$first_pid" "$title" >/dev/null || fail "the first copy shows no window titled $title"
before=$(snapshot)

(cd "$work" && exec "$build/quenda") >"$scratch/second.log" 2>&1 &
second_pid=$!
box=$(wait_for_window "$second_pid" 提示) || fail "the second copy shows no box"
grep -qF "已有一个Quenda在此目录运行：$work" "$scratch/second.log" || fail "the second copy does not say why"
! xdotool search --all --pid "$second_pid" --name "^$title\$" >/dev/null 2>&1 || fail "the second copy opened its window"
xdotool windowfocus --sync "$box" key Return
for _ in $(seq 300); do kill -0 "$second_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second_pid" 2>/dev/null && fail "the second copy runs on after its box"
set +e
wait "$second_pid"
code=$?
set -e
second_pid=
[ "$code" -eq 0 ] || fail "the second copy ended with code $code"
kill -0 "$first_pid" 2>/dev/null || fail "the first copy ended"
[ "$(snapshot)" = "$before" ] || fail "the second copy changed the workspace"

# Killed outright, the first copy leaves its lock file behind: no matter.
{ kill -KILL "$first_pid"; wait "$first_pid"; } 2>/dev/null || true
first_pid=
(cd "$work" && exec "$build/quenda") >"$scratch/third.log" 2>&1 &
third_pid=$!
wait_for_window "$third_pid" "$title" >/dev/null || fail "a dead copy's lock kept the next one from starting"
! xdotool search --all --pid "$third_pid" --name "^提示\$" >/dev/null 2>&1 || fail "the next copy shows a box"
echo "second copy ok"
