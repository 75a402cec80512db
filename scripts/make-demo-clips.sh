#!/usr/bin/env bash
# Makes the demo clips once: a few seconds of test picture each, with a bright
# strip across the top exactly as high as the strip the program cuts for the
# clip's site, so the finished file shows the crop. Clips already present are
# kept. The clip list comes from the stand-in itself.
# Usage: scripts/make-demo-clips.sh [OUTPUT_DIR]   (default build/demo/clips)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build/demo/clips}
standin=${QUENDA_STANDIN:-$here/build/quenda-standin}
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc

command -v ffmpeg >/dev/null || { echo "make-demo-clips: ffmpeg is not on the PATH" >&2; exit 1; }
[ -x "$standin" ] || { echo "make-demo-clips: $standin is not built (run scripts/build.sh)" >&2; exit 1; }

# Text on the picture is a nicety: without the font or the filter the clips
# are made without it.
with_text=0
if [ -r "$font" ] && [[ $(ffmpeg -hide_banner -filters 2>/dev/null) == *" drawtext "* ]]; then
    with_text=1
fi

mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

clips=$("$standin" --list-clips)
while IFS=$'\t' read -r file strip title; do
    [ -n "$file" ] || continue
    [ -s "$out/$file" ] && continue
    # White, unlike any bar of the test picture; its lowest rows are red so
    # the edge of the cut is easy to check.
    filters="drawbox=x=0:y=0:w=iw:h=$strip:color=white@1:t=fill"
    filters+=",drawbox=x=0:y=$((strip - 4)):w=iw:h=4:color=red@1:t=fill"
    if [ "$with_text" -eq 1 ]; then
        printf '%s' "这条 ${strip} 像素高的白条会被裁掉" > "$scratch/strip.txt"
        printf '%s' "$title" > "$scratch/title.txt"
        filters+=",drawtext=fontfile=$font:textfile=$scratch/strip.txt:fontsize=24:fontcolor=black"
        filters+=":x=(w-text_w)/2:y=($strip-text_h)/2"
        filters+=",drawtext=fontfile=$font:textfile=$scratch/title.txt:fontsize=30:fontcolor=white"
        filters+=":box=1:boxcolor=black@0.6:boxborderw=8:x=(w-text_w)/2:y=h-text_h-30"
    fi
    echo "make-demo-clips: $file (strip $strip px)"
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=640x360:rate=25:duration=5" \
        -vf "$filters" -c:v flv1 -q:v 5 -an -f flv "$scratch/$file"
    mv "$scratch/$file" "$out/$file"
done <<< "$clips"
