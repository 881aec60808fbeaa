#!/usr/bin/env bash
# Runs the desktop benchmark on a virtual 1920x1080 screen, each configuration in its
# own process, alternating, and prints every run's figure. Usage: bench/desktop.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
bench=${KORVANE_BUILD_DIR:-build}/bench_desktop
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash -c '
  for i in $(seq "$1"); do
    for filter in ScreenshotPng XwdRoot TypeText1000 TypeJapanese1000 TypeDistinctKanji1000; do
      "$2" --benchmark_filter="$filter" 2>/dev/null | grep "^BM_"
    done
  done' _ "$rounds" "$bench"
