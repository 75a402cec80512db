#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the parsers of outside bytes (clang, with
# address and undefined-behaviour sanitizers) in build-fuzz/, then runs each in
# turn for SECONDS (default 60). Inputs found to break a harness are kept as
# build-fuzz/findings/TARGET/crash-*; the corpus grows in build-fuzz/corpus/.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in
    '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac

"$here/scripts/setup.sh" --fuzz

build=$here/build-fuzz
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" \
    -DQUENDA_FUZZ=ON -DQUENDA_SANITIZE=address,undefined -DBUILD_TESTING=OFF >/dev/null

targets=(parse_reply site_config address_intake safe_file_name version_file)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

failed=()
for target in "${targets[@]}"; do
    corpus=$build/corpus/$target findings=$build/findings/$target
    mkdir -p "$corpus" "$findings"
    echo "fuzz: $target for ${seconds} s"
    if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" "$here/fuzz/seeds/$target" \
        >"$build/$target.log" 2>&1; then
        failed+=("$target")
        echo "fuzz: $target FAILED; its input is in $findings, its log in $build/$target.log" >&2
        tail -n 30 "$build/$target.log" >&2
    else
        grep -E '^stat::number_of_executed_units' "$build/$target.log" | sed "s/^/fuzz: $target /" || true
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: broken: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: all ${#targets[@]} harnesses ran ${seconds} s each without a finding"
