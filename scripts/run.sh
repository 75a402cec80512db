#!/usr/bin/env bash
# Builds, then starts the program.
#
#   scripts/run.sh WORKDIR   real use: runs the program in WORKDIR, the folder
#                            with site.ini and max.edb, with the settings of
#                            the environment (QUENDA_PARSE_HOST,
#                            QUENDA_SERVER_HOST, QUENDA_SITE_KEY).
#   scripts/run.sh           the demo: prepares build/demo/workspace, starts
#                            the local stand-in for the parsing service and
#                            the clip host, points the program at it, and
#                            stops the stand-in when the window closes.
#
# QUENDA_BUILD_DIR names an existing build to use instead of building build/.
# QUENDA_DEMO_RATE is the demo's clip speed in KB/s (0: unlimited).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

usage() {
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
}
case "${1:-}" in
    -h | --help) usage; exit 0 ;;
esac
if [ $# -gt 1 ]; then
    usage >&2
    exit 2
fi
workdir=${1:-}
if [ -n "$workdir" ] && [ ! -d "$workdir" ]; then
    echo "run: $workdir is not a folder" >&2
    exit 1
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "     Run it on a desktop, or under a virtual one: xvfb-run -a $0${workdir:+ $workdir}" >&2
    exit 1
fi

if [ -n "${QUENDA_BUILD_DIR:-}" ]; then
    build=$(cd "$QUENDA_BUILD_DIR" && pwd)
else
    "$here/scripts/build.sh" quenda quenda-store quenda-siteini quenda-standin
    build=$here/build
fi

if [ -n "$workdir" ]; then
    for file in site.ini max.edb; do
        [ -e "$workdir/$file" ] || echo "run: note: $workdir has no $file" >&2
    done
    cd "$workdir"
    exec "$build/quenda"
fi

demo=$build/demo
clips=$demo/clips
workspace=$demo/workspace
standin=$build/quenda-standin
port_file=$demo/standin.port
standin_log=$demo/standin.log
standin_pid=
program_pid=

stop_process() {
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
clean_up() {
    [ -z "$program_pid" ] || stop_process "$program_pid"
    [ -z "$standin_pid" ] || stop_process "$standin_pid"
    program_pid= standin_pid=
    rm -f "$port_file"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

QUENDA_STANDIN=$standin "$here/scripts/make-demo-clips.sh" "$clips"

rm -rf "$workspace"
mkdir -p "$workspace"
mapfile -t pages < <("$standin" --list-pages)
(
    cd "$workspace"
    "$build/quenda-siteini" write site.ini 演示 DEMO01
    "$build/quenda-store" add max.edb "${pages[@]}" >/dev/null
)

rm -f "$port_file"
"$standin" --clips "$clips" --port 0 --port-file "$port_file" --rate "${QUENDA_DEMO_RATE:-300}" \
    >"$standin_log" 2>&1 &
standin_pid=$!

port=
for _ in $(seq 100); do
    if [ -s "$port_file" ]; then
        port=$(cat "$port_file")
        break
    fi
    kill -0 "$standin_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ] || ! curl -fsS -o /dev/null --max-time 5 "http://127.0.0.1:$port/gengxin.txt"; then
    echo "run: the demo stand-in did not start; its log:" >&2
    cat "$standin_log" >&2 || true
    exit 1
fi

export QUENDA_PARSE_HOST=127.0.0.1:$port
export QUENDA_SERVER_HOST=127.0.0.1:$port

cat <<EOF
Quenda demo: ${#pages[@]} page addresses in the queue, served by a local stand-in on 127.0.0.1:$port.
  1. On the 功能设置 page, choose a save folder (the first one is $HOME/video).
  2. Press 配置完成开始下载修改 and watch the status list: each clip is downloaded,
     the white strip across its top is cropped off, and the file is named after
     its title. One address is a dead link (skipped), one has no clip. Then come
     a clip in three parts (joined into one), an encrypted HLS stream (its
     playlist's address has no .m3u8), and an address good for one request
     whose first download breaks off halfway (the program asks for a fresh one).
  3. Close the window to end the demo.
Workspace: $workspace   Stand-in log: $standin_log
EOF

# In the background so that a signal to this script is handled at once and
# ends the window too.
cd "$workspace"
"$build/quenda" &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=
exit "$status"
