#!/usr/bin/env bash
# Builds the benchmarks and runs every one, then prints the table of
# figures against their goals (Markdown, as bench/README.md keeps it).
#   bench/run.sh            the full run (1 GiB and throttled 20 MB downloads, 3 runs; a 20 MB
#                           HLS clip, 3 runs; 20 entries paced, 3 runs; 20 s stall)
#   bench/run.sh --quick    small sizes and short windows, for a first look
#   bench/run.sh --no-build use build/ as it stands
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

quick=0
build=1
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    --no-build) build=0 ;;
    *) echo "usage: bench/run.sh [--quick] [--no-build]" >&2; exit 2 ;;
  esac
done

# The tools the benchmarks compare against (aria2c) come with the project's setup.
"$here/scripts/setup.sh" --bench
bin="$here/build/bench"
export QT_QPA_PLATFORM=offscreen

# Each benchmark with its arguments for the full and the quick run.
if [ "$quick" -eq 1 ]; then
  runs=("download_bench 64 1 5" "hls_bench --quick" "pacing_bench --quick 5 1"
        "responsiveness_bench --quick" "store_load_bench --quick" "stall_cpu_bench --quick")
else
  runs=("download_bench 1024 3 20" "hls_bench 40 3" "pacing_bench 20 3" "responsiveness_bench"
        "store_load_bench" "stall_cpu_bench")
fi

# Only the benchmarks themselves: the tests are not needed for a run.
if [ "$build" -eq 1 ]; then
  programs=()
  for entry in "${runs[@]}"; do programs+=("${entry%% *}"); done
  "$here/scripts/build.sh" "${programs[@]}"
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT

echo "date:    $(date -u +%F)"
echo "machine: $(nproc) x $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)," \
     "$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo), Linux $(uname -r)"
echo "load:    $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) before the run"
for entry in "${runs[@]}"; do
  read -r -a command <<<"$entry"
  name=${command[0]}
  echo
  echo "== ${command[*]}"
  status=0
  output=$("$bin/$name" "${command[@]:1}" 2> >(grep -v '^QStandardPaths:' >&2)) || status=$?
  if [ "$status" -eq 0 ]; then
    echo "$output" | grep -v '^RESULT '
    echo "$output" | sed -n "s/^RESULT /$name /p" >>"$results"
  else
    echo "$output"
    echo "$name failed: exit status $status"
    echo "$name failed=0 - goal=ran" >>"$results"
  fi
done

echo
echo "| benchmark | figure | value | goal | |"
echo "|---|---|---|---|---|"
awk '
  function verdict(value, goal) {
    if (goal == "-") return ""
    if (goal == "ran") return "**failed**"
    if (goal ~ /^<=/) return value + 0 <= substr(goal, 3) + 0 ? "met" : "**missed**"
    if (goal ~ /^>=/) return value + 0 >= substr(goal, 3) + 0 ? "met" : "**missed**"
    if (goal ~ /^</)  return value + 0 <  substr(goal, 2) + 0 ? "met" : "**missed**"
    if (goal ~ /^>/)  return value + 0 >  substr(goal, 2) + 0 ? "met" : "**missed**"
    return "?"
  }
  {
    split($2, figure, "=")
    goal = substr($4, 6)
    shown = goal == "-" ? "" : goal " " $3
    if (goal == "ran") shown = "runs to its end"
    printf "| %s | %s | %s %s | %s | %s |\n", $1, figure[1], figure[2], $3, shown, verdict(figure[2], goal)
  }' "$results"
