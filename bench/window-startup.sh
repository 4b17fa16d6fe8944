#!/usr/bin/env bash
# Window start-up time: five starts of `vemtra` under one Xvfb with software
# rendering (after one warm-up start), each timed from the moment the process
# is started to the line the program writes to its start-up log when the
# window shows its first frame ("first frame"). Prints every run and the
# median in milliseconds.
# Goal: median <= 1500 ms.
#
# Usage: window-startup.sh [VEMTRA] [RUNS]
#   VEMTRA  the program (default: build/default/program/vemtra)
#   RUNS    how many starts (default 5)
# Needs xvfb-run (scripts/install-deps.sh).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
VEMTRA=${1:-$HERE/../build/default/program/vemtra}
RUNS=${2:-5}

command -v xvfb-run >/dev/null || { echo "window-startup.sh: xvfb-run is missing (scripts/install-deps.sh)" >&2; exit 2; }
[ -x "$VEMTRA" ] || { echo "window-startup.sh: no program at $VEMTRA" >&2; exit 2; }
VEMTRA=$(cd "$(dirname "$VEMTRA")" && pwd)/$(basename "$VEMTRA")

WORK=$(mktemp -d /tmp/vemtra-startup-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# One run inside the virtual display, in a home of its own that the runs
# share: a user's caches (the media framework's plug-in registry, Qt's QML
# cache) are warm after the first start, so one start before the measured
# ones fills them. The program is ended by its own process id once the frame
# is logged (or after 30 s), so no earlier instance answers the next start.
cat >"$WORK/run-one.sh" <<'INNER'
#!/usr/bin/env bash
set -u
home=$1 log=$2 program=$3
mkdir -p -m 700 "$home/runtime"
started=$(date +%s%3N)
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" VEMTRA_STARTUP_LOG="$log" \
  LIBGL_ALWAYS_SOFTWARE=1 QT_QUICK_BACKEND=software QT_QPA_PLATFORM=xcb \
  "$program" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 300); do
  grep -q "first frame" "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "$started"
INNER

home=$WORK/home
mkdir -p "$home"
times=()
for run in $(seq 0 "$RUNS"); do
  log=$WORK/startup-$run.log
  started=$(xvfb-run -a -s "-screen 0 1600x1200x24" bash "$WORK/run-one.sh" "$home" "$log" "$VEMTRA")
  # The log line's own time stamp (local time with milliseconds) marks the frame.
  ms=$(/usr/bin/python3 - "$log" "$started" <<'PY'
import datetime, re, sys
log, started = sys.argv[1], int(sys.argv[2])
for line in open(log, encoding="utf-8", errors="replace"):
    if "first frame" in line:
        stamp = re.match(r"(\d{4}-\d\d-\d\dT[\d:.]+)", line).group(1)
        frame = datetime.datetime.fromisoformat(stamp).timestamp() * 1000
        print(round(frame - started))
        break
else:
    print("none")
PY
)
  if [ "$ms" = none ]; then
    echo "run $run: no first frame logged (see $log)" >&2
    cp "$log" /tmp/vemtra-startup-failed.log 2>/dev/null || true
    exit 1
  fi
  if ((run == 0)); then
    echo "warm-up start: $ms ms (not counted)"
    continue
  fi
  echo "run $run: $ms ms"
  times+=("$ms")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
echo "window start-up to first frame: median ${median} ms over $RUNS starts (goal <= 1500 ms)"
