#!/usr/bin/env bash
# The layers hold: outside app/ no code runs the event loop itself, and a
# folder that includes a header of a folder it may not use does not compile.
#   layering_test.sh COMPILER BUILD_DIR SOURCE_DIR QT_CORE_INCLUDES(;-separated)
set -euo pipefail
compiler=$1 build=$2 source=$3 qt_includes=$4

failed=0
fail() { echo "layering: $*" >&2; failed=1; }

# Running the event loop inside a handler lets any click or tick run in the
# middle of another handler's work; only the window's own code may.
hits=$(cd "$source" && grep -rnE 'processEvents|QEventLoop|\bexec\(\)' \
       platform download store queue postproc engine --include='*.cpp' --include='*.h' |
       grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' || true)
[ -z "$hits" ] || fail "the event loop is run outside app/:"$'\n'"$hits"

qt_flags=()
IFS=';' read -r -a dirs <<<"$qt_includes"
for dir in "${dirs[@]}"; do qt_flags+=(-isystem "$dir"); done

# One header of each folder, and the folders each may use.
declare -A header=(
  [platform]=platform/file_system.h [download]=download/downloader.h [store]=store/queue_store.h
  [queue]=queue/video_queue.h [postproc]=postproc/work_files.h [engine]=engine/engine_view.h
  [app]=app/main_window.h)
declare -A sees=(
  [platform]="platform" [download]="download platform" [store]="store platform"
  [queue]="queue store platform" [postproc]="postproc platform"
  [engine]="engine queue store postproc download platform"
  [app]="app engine queue store postproc download platform")

probe=$(mktemp --suffix=.cpp)
trap 'rm -f "$probe"' EXIT
for folder in platform download store queue postproc engine; do
  root=$build/include-roots/quenda_$folder
  [ -d "$root" ] || { fail "no include root for $folder"; continue; }
  # What it may use compiles there, all at once...
  : >"$probe"
  for other in ${sees[$folder]}; do echo "#include \"${header[$other]}\"" >>"$probe"; done
  "$compiler" -std=c++20 -fsyntax-only -I"$root" "${qt_flags[@]}" "$probe" 2>/dev/null ||
    fail "$folder/ does not compile the headers of the folders it may use"
  # ...and each folder it may not use is not there to include.
  for other in platform download store queue postproc engine app; do
    [[ " ${sees[$folder]} " == *" $other "* ]] && continue
    echo "#include \"${header[$other]}\"" >"$probe"
    if output=$("$compiler" -std=c++20 -fsyntax-only -I"$root" "${qt_flags[@]}" "$probe" 2>&1); then
      fail "$folder/ compiles an include of ${header[$other]}, a folder it may not use"
    elif ! grep -q "${header[$other]}: No such file or directory" <<<"$output"; then
      fail "$folder/ including ${header[$other]} fails for another reason:"$'\n'"$output"
    fi
  done
done
exit "$failed"
