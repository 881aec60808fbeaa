#!/usr/bin/env bash
# Template matching beside OpenCV: every configuration in its own process, alternating
# round by round; prints each configuration's median and range in milliseconds.
# Usage: bench/template_match.sh [rounds]   (needs the build's bench_template_match,
# which is built only where OpenCV's development files are installed)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-9}
bench=${KORVANE_BUILD_DIR:-build}/bench_template_match
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for _ in $(seq "$rounds"); do
  for c in 1920x1080-64x32 1920x1080-200x100 1400x900-120x60 text-1920x1080-51x20 absent-1920x1080-64x32; do
    for impl in opencv full full-1 search; do
      "$bench" "$c" "$impl" >> "$results"
    done
  done
done
python3 - "$results" <<'PY'
import statistics, sys
runs = {}
checks = {}
for line in open(sys.argv[1]):
    case, impl, ms, x, y, score, check = line.split()
    runs.setdefault((case, impl), []).append(float(ms))
    checks.setdefault((case, impl), set()).add(check)
for (case, impl), times in runs.items():
    print(f"{case:18} {impl:7} median {statistics.median(times):8.2f} ms  range {min(times):8.2f} .. {max(times):8.2f}"
          f"  checks {','.join(sorted(checks[(case, impl)]))}")
PY
