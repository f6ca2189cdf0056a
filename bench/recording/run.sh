#!/usr/bin/env bash
# Screen recording against ffmpeg's x11grab with libx264 at the same preset,
# same server, same run: real frames written (counted in the file) and CPU
# seconds per frame, for a 3840x2160 region for 20 s and 1920x1080 at 30/s.
# ffmpeg writes only the frames it grabbed (no duplicates), so both counts
# are real frames. Each size is measured QUILMARK_BENCH_RECORD_ROUNDS times
# (ours, then ffmpeg, in every round) and the spread of the ratios printed.
# QUILMARK_BENCH_RECORD_SIZES picks the sizes (default "3840x2160 1920x1080").
# Starts its own Xvfb: the harness's screen is smaller than 3840x2160.
set -uo pipefail
build="$1"
run="$build/bench/recording_bench_run"
[[ -x "$run" ]] || { echo "recording_bench_run not built"; exit 1; }
seconds="${QUILMARK_BENCH_RECORD_SECONDS:-20}"
rounds="${QUILMARK_BENCH_RECORD_ROUNDS:-3}"
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-bench-rec.XXXXXX")
xvfb=""
cleanup() { [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
# A 3840x2160 server of its own (bench/xvfb.sh).
source "$(dirname "$0")/../xvfb.sh"
start_xvfb 3840x2160x24 "$work" || exit 1

frames() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }

measure() {  # width height
  local w=$1 h=$2
  local ours cpu_ours start_ours ff cpu_ff n_ours n_ff
  ours=$("$run" "$w" "$h" "$seconds" "$work/ours-$w.mov") || { echo "ours failed"; return 1; }
  cpu_ours=$(sed -E 's/.*"cpu": ([0-9.]+).*/\1/' <<<"$ours")
  start_ours=$(sed -E 's/.*"start": ([0-9.]+).*/\1/' <<<"$ours")
  n_ours=$(frames "$work/ours-$w.mov")
  # ffmpeg records the same content, drawn by the same client (painting only).
  "$run" "$w" "$h" "$((seconds + 4))" - >"$work/painter-$w" 2>&1 &
  local painter=$!
  for _ in $(seq 1 600); do grep -q ready "$work/painter-$w" 2>/dev/null && break; sleep 0.1; done
  /usr/bin/time -f "%U %S" -o "$work/ff-time" ffmpeg -loglevel error -y -f x11grab -framerate 30 \
    -video_size "${w}x${h}" -i "$DISPLAY+0,0" -t "$seconds" -fps_mode passthrough -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    "$work/ff-$w.mp4"
  wait "$painter"
  cpu_ff=$(awk '{print $1 + $2}' "$work/ff-time")
  n_ff=$(frames "$work/ff-$w.mp4")
  awk -v w="$w" -v h="$h" -v s="$seconds" -v no="$n_ours" -v nf="$n_ff" -v co="$cpu_ours" -v cf="$cpu_ff" -v so="$start_ours" 'BEGIN {
    printf "%sx%s %ss: ours %d frames (%.1f/s), %.2f s CPU (%.1f ms/frame) | ffmpeg %d frames (%.1f/s), %.2f s CPU (%.1f ms/frame)\n",
      w, h, s, no, no / s, co, 1000 * co / no, nf, nf / s, cf, 1000 * cf / nf
    printf "  frames ratio ours/ffmpeg: %.2f   CPU per frame ratio ours/ffmpeg: %.2f   (ours: start took %.2f s)\n", no / nf, (co / no) / (cf / nf), so
    printf "%.4f %.4f\n", no / nf, (co / no) / (cf / nf) > "/dev/stderr"
  }' 2>>"$work/ratios-$w"
}

# Lowest, median and highest of a column of numbers.
spread() { sort -g | awk '{v[NR] = $1} END { if (NR) printf "%.2f / %.2f / %.2f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

sizes="${QUILMARK_BENCH_RECORD_SIZES:-3840x2160 1920x1080}"
for wxh in $sizes; do
  size="${wxh/x/ }"
  for _ in $(seq 1 "$rounds"); do measure $size; done
  w=${size% *}
  [[ -s "$work/ratios-$w" ]] || continue
  echo "${size/ /x} over $(wc -l <"$work/ratios-$w") rounds, lowest / median / highest:" \
    "frames ratio $(cut -d' ' -f1 "$work/ratios-$w" | spread)," \
    "CPU per frame ratio $(cut -d' ' -f2 "$work/ratios-$w" | spread)"
done
