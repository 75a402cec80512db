#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Quenda need.
# Idempotent: the package lists are refreshed only when something is missing.
#   scripts/setup.sh           what the build, the tests and the program need
#   scripts/setup.sh --bench   also the tools the benchmarks compare against
#   scripts/setup.sh --fuzz    also clang with libFuzzer (scripts/fuzz.sh)
set -euo pipefail

bench=0
fuzz=0
for arg in "$@"; do
  case "$arg" in
    --bench) bench=1 ;;
    --fuzz) fuzz=1 ;;
    *) echo "usage: scripts/setup.sh [--bench] [--fuzz]" >&2; exit 2 ;;
  esac
done

# Only the benchmarks run these; the tests never need them.
BENCH_PACKAGES=(aria2)

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
  libcurl4-openssl-dev libssl-dev libsqlite3-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  ffmpeg curl xvfb xdotool dbus-daemon
  fonts-wqy-microhei qt6-translations-l10n
)
if [ "$fuzz" -eq 1 ]; then
  PACKAGES+=(clang-14 libclang-rt-14-dev)
fi

if [ "$bench" -eq 1 ]; then
  PACKAGES+=("${BENCH_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "setup: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
