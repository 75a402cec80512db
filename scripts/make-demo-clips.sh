#!/usr/bin/env bash
# Makes the demo clips once: a few seconds of test picture each, with a bright
# strip across the top exactly as high as the strip the program cuts for the
# clip's site, so the finished file shows the crop. Clips already present are
# kept. The clip list comes from the stand-in itself, one kind per line:
#   flv        one FLV file of 5 s
#   short-flv  one FLV file of 3 s, under 1 MiB: the program fetches a clip
#              that small in one request, which an address good for one
#              request needs
#   parts      a folder of part-1.flv to part-3.flv, cut from one picture at
#              its key frames, so that joined they play as one clip
#   hls        a folder with master.m3u8 naming two variants, hi/ (640x360)
#              and lo/ (320x180, less bandwidth), each with index.m3u8, 2-s
#              TS segments encrypted with AES-128 and the key.bin it names;
#              hi/ takes its IVs from the media sequence (which starts at 7),
#              lo/ names its IV in the key tag
# Usage: scripts/make-demo-clips.sh [OUTPUT_DIR]   (default build/demo/clips)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build/demo/clips}
standin=${QUENDA_STANDIN:-$here/build/quenda-standin}
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc

command -v ffmpeg >/dev/null || { echo "make-demo-clips: ffmpeg is not on the PATH" >&2; exit 1; }
command -v openssl >/dev/null || { echo "make-demo-clips: openssl is not on the PATH" >&2; exit 1; }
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

# The filter chain for a picture with a strip of $1 pixels, titled $2.
picture_filters() {
    local strip=$1 title=$2 filters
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
    printf '%s' "$filters"
}

# ffmpeg on SECONDS of the test picture, then the rest of its arguments.
picture() {
    local seconds=$1
    shift
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=640x360:rate=25:duration=$seconds" -an "$@"
}
# A key frame every 2 s (50 frames), where the parts and the segments are cut.
key_frames=(-g 50 -keyint_min 50 -force_key_frames "expr:gte(t,n_forced*2)")

make_flv() {  # TARGET FILTERS SECONDS
    picture "$3" -vf "$2" -c:v flv1 -q:v 5 -f flv "$1"
}

make_parts() {  # FOLDER FILTERS
    mkdir -p "$1"
    picture 6 -vf "$2" -c:v flv1 -q:v 5 "${key_frames[@]}" \
        -f segment -segment_time 2 -segment_start_number 1 -reset_timestamps 1 \
        -segment_format flv "$1/part-%d.flv"
    local made
    made=$(find "$1" -name 'part-*.flv' | wc -l)
    [ "$made" -eq 3 ] || { echo "make-demo-clips: $made parts made in $1, not 3" >&2; return 1; }
}

# variant FOLDER SIZE BITRATE FIRST_SEQUENCE FILTERS [ffmpeg hls options...]:
# 2-s segments seg-N.ts, N from FIRST_SEQUENCE, in FOLDER/index.m3u8.
variant() {
    local dir=$1 size=$2 rate=$3 first=$4 filters=$5
    shift 5
    mkdir -p "$dir"
    picture 6 -vf "$filters,scale=$size" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
        -b:v "$rate" -maxrate "$rate" -bufsize "$rate" "${key_frames[@]}" -sc_threshold 0 \
        -f hls -hls_time 2 -hls_playlist_type vod -start_number "$first" "$@" \
        -hls_segment_filename "$dir/seg-%d.ts" "$dir/index.m3u8"
}

make_hls() {  # FOLDER FILTERS
    local folder=$1 filters=$2
    # lo/: ffmpeg encrypts, one IV for every segment, named in the key tag.
    mkdir -p "$folder/lo"
    openssl rand 16 > "$folder/lo/key.bin"
    printf 'key.bin\n%s\n%s\n' "$folder/lo/key.bin" "$(openssl rand -hex 16)" > "$scratch/lo.keyinfo"
    variant "$folder/lo" 320x180 200k 0 "$filters" -hls_key_info_file "$scratch/lo.keyinfo"
    # hi/: encrypted here, each segment with its media sequence number as the
    # IV, which a key tag without an IV means.
    variant "$folder/hi" 640x360 800k 7 "$filters"
    openssl rand 16 > "$folder/hi/key.bin"
    local key segment number
    key=$(od -An -tx1 -v "$folder/hi/key.bin" | tr -d ' \n')
    for segment in "$folder"/hi/seg-*.ts; do
        number=${segment##*/seg-}
        number=${number%.ts}
        openssl enc -aes-128-cbc -K "$key" -iv "$(printf '%032x' "$number")" \
            -in "$segment" -out "$segment.encrypted"
        mv "$segment.encrypted" "$segment"
    done
    sed -i '/^#EXT-X-MEDIA-SEQUENCE:/a #EXT-X-KEY:METHOD=AES-128,URI="key.bin"' "$folder/hi/index.m3u8"
    # The better variant first, and with the bandwidth that is larger only as
    # a number, not as text.
    printf '%s\n' '#EXTM3U' '#EXT-X-VERSION:3' \
        '#EXT-X-STREAM-INF:BANDWIDTH=1200000,RESOLUTION=640x360' 'hi/index.m3u8' \
        '#EXT-X-STREAM-INF:BANDWIDTH=350000,RESOLUTION=320x180' 'lo/index.m3u8' \
        > "$folder/master.m3u8"
}

clips=$("$standin" --list-clips)
while IFS=$'\t' read -r name strip title kind; do
    [ -n "$name" ] || continue
    [ -e "$out/$name" ] && continue
    kind=${kind:-flv}
    filters=$(picture_filters "$strip" "$title")
    echo "make-demo-clips: $name ($kind, strip $strip px)"
    rm -rf "${scratch:?}/$name"
    case "$kind" in
        flv) make_flv "$scratch/$name" "$filters" 5 ;;
        short-flv) make_flv "$scratch/$name" "$filters" 3 ;;
        parts) make_parts "$scratch/$name" "$filters" ;;
        hls) make_hls "$scratch/$name" "$filters" ;;
        *) echo "make-demo-clips: $name is of a kind this script does not make: $kind" >&2; exit 1 ;;
    esac
    # Whole or not at all: what the output folder holds is never half made.
    mv "$scratch/$name" "$out/$name"
done <<< "$clips"
