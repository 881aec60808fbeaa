#!/usr/bin/env bash
# Runs the Chrome capture benchmark on a virtual 1920x1080 screen with Debian's
# headless chromium. Usage: bench/chrome.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "${KORVANE_BUILD_DIR:-build}/bench_chrome" "${1:-7}"
