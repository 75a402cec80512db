#!/usr/bin/env bash
# Installs the build into a scratch folder and starts it the way the menu
# entry does (quenda-launch, working folder ~/Quenda) on a virtual display,
# once per case below: the window must come up with the expected title and
# no message box, the workspace must end up with the template's files where
# the user had none and keep the user's own files byte for byte, and when
# the program is ended nothing it started may be left running.
set -euo pipefail
unset QT_QPA_PLATFORM WAYLAND_DISPLAY QUENDA_WORKSPACE QUENDA_SITE_KEY
build=${1:?build folder}
scratch=$(mktemp -d)
xvfb_pid= program_pid=

stop() {
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
clean_up() {
    [ -z "$program_pid" ] || stop "$program_pid"
    [ -z "$xvfb_pid" ] || stop "$xvfb_pid"
    rm -rf "$scratch"
}
trap clean_up EXIT
fail() {
    echo "first run: FAILED: $*" >&2
    [ ! -s "$scratch/program.log" ] || sed 's/^/  program: /' "$scratch/program.log" >&2
    exit 1
}

root=$scratch/root
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
program_dir=$root/usr/lib/quenda
template=$program_dir/workspace
for file in site.ini max.edb; do
    [ -f "$template/$file" ] || fail "the installation has no workspace template $file"
done
[ -z "$("$root/usr/bin/quenda-store" list "$template/max.edb")" ] || fail "the template's queue is not empty"

# The virtual display picks a free number itself and names it on fd 3.
Xvfb -displayfd 3 -screen 0 800x500x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "the virtual display did not start"
export DISPLAY=:$(cat "$scratch/display")

# The update check goes to a closed loopback port: nothing leaves the machine.
export QUENDA_SERVER_HOST=127.0.0.1:1

# Answers the id of the window named exactly $1, waiting for it while the
# program runs (at most about 30 s).
wait_for_window() {
    local id
    for _ in $(seq 300); do
        id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1) || true
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        kill -0 "$program_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# Processes whose executable lies in the scratch installation.
leftovers() {
    local exe
    for proc in /proc/[0-9]*; do
        exe=$(readlink "$proc/exe" 2>/dev/null) || continue
        case $exe in "$root"/*) echo "${proc#/proc/} $exe" ;; esac
    done
}

# Case: name | home folder | what the user already has there | expected title.
# The second start reuses the first one's home folder as it was left.
cases=(
    "empty home folder|fresh|none|Quenda\\[Quenda\\]"
    "second start|fresh|kept|Quenda\\[Quenda\\]"
    "the user's own site.ini and queue|own|site.ini max.edb|我的站点\\[Quenda\\]"
    "only the user's own site.ini|own-site|site.ini|我的站点\\[Quenda\\]"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name home has title <<<"$entry"
    echo "case: $name"
    export HOME=$scratch/home-$home XDG_RUNTIME_DIR=$scratch/runtime-$home
    mkdir -p "$HOME"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    work=$HOME/Quenda
    kept=()
    case $has in
        none) ;;
        kept) kept=(site.ini max.edb) ;;
        *)
            mkdir -p "$work"
            read -r -a kept <<<"$has"
            "$root/usr/bin/quenda-siteini" write "$work/site.ini" 我的站点 D42
            [[ " $has " != *" max.edb "* ]] ||
                "$root/usr/bin/quenda-store" add "$work/max.edb" http://example/1 http://example/2 >/dev/null
            ;;
    esac
    before=
    [ ${#kept[@]} -eq 0 ] || before=$(cd "$work" && sha256sum "${kept[@]}")

    "$root/usr/bin/quenda-launch" >"$scratch/program.log" 2>&1 &
    program_pid=$!
    wait_for_window "$title" >/dev/null || fail "$name: no window titled $title"
    # The title and any startup message box reach the display in the same
    # flush, so a box that is not there now never came.
    for box in 提示 错误提示 更新提示; do
        ! xdotool search --name "^$box\$" >/dev/null 2>&1 || fail "$name: a message box \"$box\" is up"
    done
    kill -0 "$program_pid" 2>/dev/null || fail "$name: the program ended"
    stop "$program_pid"
    program_pid=
    left=$(leftovers)
    [ -z "$left" ] || fail "$name: still running after the end: $left"

    for file in site.ini max.edb; do
        [ -f "$work/$file" ] || fail "$name: $work/$file is missing"
        if [[ " ${kept[*]} " != *" $file "* ]]; then
            cmp -s "$template/$file" "$work/$file" || fail "$name: $file is not the template's"
        fi
    done
    [ ${#kept[@]} -eq 0 ] || [ "$(cd "$work" && sha256sum "${kept[@]}")" = "$before" ] ||
        fail "$name: the user's files changed"
    if [ "$has" = none ]; then
        [ -z "$("$root/usr/bin/quenda-store" list "$work/max.edb")" ] || fail "$name: the queue is not empty"
    fi
done
echo "first run ok"
