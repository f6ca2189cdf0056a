#!/usr/bin/env bash
# The overlay benchmarks inside the private desktop (scripts/harness runs
# this; see run.sh). Each figure is the median of QUILMARK_BENCH_OVERLAY_RUNS
# rounds (10) after one warm-up round, printed beside its reference.
# QUILMARK_BENCH_OVERLAY_PART=overlays, clipboard, large, shortcut or first runs
# one part only; QUILMARK_BENCH_OVERLAY_LOGS=DIR keeps each run's timing log there.
set -uo pipefail
build="${1:?usage: measure.sh BUILD_DIR}"
runs="${QUILMARK_BENCH_OVERLAY_RUNS:-10}"
watch="$build/bench/shown_watch"
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-bench-overlay.XXXXXX")
app="" xvfb="" folder="" log="" displays=1

stop_app() {
  if [[ -n "${QUILMARK_BENCH_OVERLAY_LOGS:-}" && -f "$log" ]]; then
    mkdir -p "$QUILMARK_BENCH_OVERLAY_LOGS"
    cp "$log" "$QUILMARK_BENCH_OVERLAY_LOGS/$(basename "$folder").log"
  fi
  if [[ -n "$app" ]]; then
    kill "$app" 2>/dev/null
    wait "$app" 2>/dev/null
  fi
  app=""
}
cleanup() {
  stop_app
  if [[ -n "$xvfb" ]]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) printf "%.1f\n", v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The median of the arguments that are figures (a failed round is "n/a").
median_of() { printf '%s\n' "$@" | grep -v n/a | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "n/a" }'; }

# The application in folders of its own, as a user runs it with --crono.
qm() { env XDG_CONFIG_HOME="$folder/config" XDG_DATA_HOME="$folder/data" TMPDIR="$folder/tmp" "$build/quilmark" "$@"; }

start_app() {
  folder="$work/app-$1"
  mkdir -p "$folder/config/com.halvo.dornavel" "$folder/data" "$folder/tmp"
  chmod 700 "$folder/tmp"
  printf '{"onboarded":true,"captureFlow":"toolbar","saveDirectory":"%s"}' "$folder/saved" \
    >"$folder/config/com.halvo.dornavel/settings.json"
  log="$folder/tmp/dornavel/crono.log"
  env XDG_CONFIG_HOME="$folder/config" XDG_DATA_HOME="$folder/data" TMPDIR="$folder/tmp" \
    "$build/quilmark" --crono 2>"$folder/app.err" &
  app=$!
  displays=$(xrandr --listmonitors | awk 'NR == 1 { print $2 }')
  for _ in $(seq 1 900); do
    [[ -f "$log" ]] && (($(grep -c $'\tpagina-lista overlay-' "$log") >= displays)) && break
    sleep 0.1
  done
  (($(grep -c $'\tpagina-lista overlay-' "$log" 2>/dev/null) >= displays)) || { echo "the overlays were not made"; return 1; }
  sleep 1
}

# Lines of the timing log after line $1.
log_after() { tail -n +"$(($1 + 1))" "$log"; }

# Waits up to 60 s until the log has `count` "mostrada-" marks after line $1.
wait_shown() {
  local end=$((SECONDS + 60))
  while ((SECONDS < end)); do
    (($(log_after "$1" | grep -c $'\tmostrada-') >= $2)) && return 0
    sleep 0.02
  done
  return 1
}

# Waits up to 10 s until the log has a "telon-" mark after line $1.
wait_lifted() {
  local end=$((SECONDS + 10))
  while ((SECONDS < end)); do
    log_after "$1" | grep -q $'\ttelon-' && return 0
    sleep 0.02
  done
  return 1
}

# One capture through a second launch: prints the timing log's trigger mark
# to first "mostrada-" (the overlay shown, behind its curtain while its page
# paints the picture), the launch to the first overlay on screen as the X
# server saw it, and the trigger to the first curtain lifted (the page with
# its picture and selection tools on screen); then Escape ends the capture.
overlay_round() {
  local before out shown lifted canvas
  before=$(wc -l <"$log")
  out=$("$watch" 1000 60000 env XDG_CONFIG_HOME="$folder/config" XDG_DATA_HOME="$folder/data" TMPDIR="$folder/tmp" \
    "$build/quilmark" --capture)
  # Every display's overlay shown before Escape, so that the capture ends.
  wait_shown "$before" "$displays" || { xdotool key Escape; sleep 1; echo "n/a n/a n/a n/a"; return; }
  wait_lifted "$before"
  shown=$(log_after "$before" | awk -F'\t' '$2 == "mac-capture-request" && r == "" { r = $1 }
    $2 ~ /^mostrada-/ && (s == "" || $1 < s) { s = $1 } END { if (r != "" && s != "") printf "%.1f", s - r; else print "n/a" }')
  lifted=$(log_after "$before" | awk -F'\t' '$2 == "mac-capture-request" && r == "" { r = $1 }
    $2 ~ /^telon-/ && (s == "" || $1 < s) { s = $1 } END { if (r != "" && s != "") printf "%.1f", s - r; else print "n/a" }')
  sleep 0.3
  # The page's full-resolution canvas (magnifier, colour reads), made just
  # after its picture is painted.
  canvas=$(log_after "$before" | awk -F'\t' '$2 == "mac-capture-request" && r == "" { r = $1 }
    $2 ~ /^js-lienzo-/ && (s == "" || $1 < s) { s = $1 } END { if (r != "" && s != "") printf "%.1f", s - r; else print "n/a" }')
  xdotool key Escape
  sleep 0.7
  [[ "$out" == timeout* || -z "$out" ]] && out="n/a"
  echo "$shown ${out%% *} $lifted $canvas"
}

# `flameshot gui` from launch to its selection window on screen; the
# process is ended after each round.
flameshot_round() {
  local out pid
  out=$("$watch" 1000 30000 flameshot gui 2>/dev/null)
  pid=${out##* }
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  [[ "$out" == timeout* || -z "$out" ]] && echo "n/a" || echo "${out%% *}"
  sleep 0.3
}

overlays() {  # title
  local title="$1" crono=() seen=() lifted=() canvas=() flame=() r
  "$build/bench/bench_capture" --paint >/dev/null 2>&1 || true
  start_app "$RANDOM" || return
  overlay_round >/dev/null
  for _ in $(seq 1 "$runs"); do
    r=$(overlay_round)
    read -r a b c d <<<"$r"
    crono+=("$a")
    seen+=("$b")
    lifted+=("$c")
    canvas+=("$d")
  done
  stop_app
  local ours_crono ours_seen ours_lifted ours_canvas flame_ms
  ours_crono=$(median_of "${crono[@]}")
  ours_seen=$(median_of "${seen[@]}")
  ours_lifted=$(median_of "${lifted[@]}")
  ours_canvas=$(median_of "${canvas[@]}")
  if command -v flameshot >/dev/null 2>&1; then
    flameshot_round >/dev/null
    for _ in $(seq 1 "$runs"); do flame+=("$(flameshot_round)"); done
    flame_ms=$(median_of "${flame[@]}")
  else
    flame_ms="n/a (flameshot not installed)"
  fi
  echo "$title: trigger to first overlay shown (timing log) $ours_crono ms; flameshot gui launch to selection window shown $flame_ms ms; ratio $(ratio "$ours_crono" "$flame_ms") (goal <= 0.5)"
  echo "  as the X server saw it: quilmark --capture launch to first overlay on screen $ours_seen ms; ratio $(ratio "$ours_seen" "$flame_ms")"
  echo "  trigger to the first page painted with its picture (curtain lifted) $ours_lifted ms; ratio $(ratio "$ours_lifted" "$flame_ms")"
  echo "  trigger to the magnifier's full-resolution canvas made $ours_canvas ms; ratio $(ratio "$ours_canvas" "$flame_ms")"
  echo "  rounds (timing log, ms): ${crono[*]}"
  echo "  rounds (curtain lifted, ms): ${lifted[*]}"
  echo "  rounds (magnifier canvas, ms): ${canvas[*]}"
  echo "  rounds (flameshot, ms): ${flame[*]:-}"
}

# Enter (pressed through XTest) on a whole-display selection (Ctrl+A) of the
# left 1920x1080 monitor until another X client reads the PNG from the
# clipboard, beside xclip
# loading that same PNG; clip_watch holds the clipboard before each round and
# reads from the next owner the moment it takes over.
selection_to_clipboard() {
  local ours=() theirs=() before out
  "$build/bench/bench_capture" --paint >/dev/null 2>&1 || true
  start_app clip || return
  for i in $(seq 0 "$runs"); do
    before=$(wc -l <"$log")
    xdotool mousemove 960 540
    qm --capture 2>/dev/null
    wait_shown "$before" 2 || { echo "the capture did not show"; break; }
    sleep 0.5
    xdotool key ctrl+a
    sleep 0.5
    out=$("$build/bench/clip_watch" 10000 "$work/selection.png" --key Return)
    ((i > 0)) && ours+=("${out%% *}")
    sleep 0.5
  done
  local size
  size=$(od -An -tu1 -j16 -N8 "$work/selection.png" | awk '{ printf "%dx%d", $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  stop_app
  for i in $(seq 0 "$runs"); do
    out=$("$build/bench/clip_watch" 10000 "$work/clip.png" xclip -selection clipboard -t image/png -i "$work/selection.png")
    ((i > 0)) && theirs+=("${out%% *}")
    sleep 0.1
  done
  # The floor: encoding the region once with the program's own encoder, plus
  # another client serving the result.
  local encoded a b e floor
  encoded=$("$build/bench/png_encode_time" "$runs" "$work/selection.png")
  e=${encoded%% *}
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  floor=$(awk -v e="$e" -v b="$b" 'BEGIN { if (e + 0 > 0 && b + 0 > 0) printf "%.1f", e + b; else print "n/a" }')
  echo "selection to clipboard ($size PNG, $(stat -c %s "$work/selection.png") bytes): Enter to PNG readable $a ms; floor $floor ms (own PNG encode of the region $e ms + xclip serving the same PNG $b ms); ratio $(ratio "$a" "$floor") (goal <= 1.5); ratio to xclip alone $(ratio "$a" "$b")"
  echo "  rounds (ours, ms): ${ours[*]}"
  echo "  rounds (own PNG encode, ms): ${encoded#* }"
  echo "  rounds (xclip, ms): ${theirs[*]}"
}

part="${QUILMARK_BENCH_OVERLAY_PART:-all}"  # all, overlays, clipboard or large (the 3840x2160 display alone)
source "$(dirname "$0")/shortcut.sh"
source "$(dirname "$0")/first_launch.sh"
[[ "$part" == shortcut ]] && { shortcut_both_sizes; exit 0; }  # the capture shortcut and second launch alone, at both sizes
[[ "$part" == first ]] && { first_launch "first launch, two 1920x1080 monitors"; exit 0; }
[[ "$part" == clipboard || "$part" == large ]] || overlays "two 1920x1080 monitors"
[[ "$part" == overlays || "$part" == large ]] || selection_to_clipboard
[[ "$part" == all ]] && shortcut_to_overlay "shortcut, two 1920x1080 monitors"
[[ "$part" == all ]] && first_launch "first launch, two 1920x1080 monitors"
[[ "$part" == clipboard ]] && exit 0

# One 3840x2160 display: a second server inside the same private desktop,
# on the display number it picks itself (-displayfd), as scripts/harness does.
source "$(dirname "$0")/../xvfb.sh"
start_xvfb 3840x2160x24 "$work" || exit 1
overlays "one 3840x2160 display"
[[ "$part" == all ]] && shortcut_to_overlay "shortcut, one 3840x2160 display"
exit 0
