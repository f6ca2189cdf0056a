# shellcheck shell=bash disable=SC2154  # sourced by measure.sh, which sets build, log, displays, runs, watch, work
# The capture shortcut as a user presses it: the keys sent through XTest to
# the first overlay window on screen (as the X server reports it), the
# application already running; and `quilmark --capture` as a desktop's own
# key binding runs it, a second launch, from launch to the first overlay on
# screen; both beside `flameshot gui` with its daemon already running, from
# launch to its window on screen. Sourced by measure.sh, whose helpers
# (start_app, stop_app, overlay_round, wait_shown, wait_lifted, log_after,
# median, ratio) and variables (build, runs, watch, log, displays, work) it
# uses.

press="$build/bench/press_watch"
shortcut_keys="Control_L+Shift_L+2"  # the default capture shortcut, CmdOrCtrl+Shift+2

# Milliseconds between the timing log's first marks $2 and $3 after line $1.
log_span() {
  log_after "$1" | awk -F'\t' -v a="$2" -v b="$3" '$2 ~ a && r == "" { r = $1 } $2 ~ b && s == "" { s = $1 }
    END { if (r != "" && s != "") printf "%.1f", s - r; else print "n/a" }'
}

# One capture through the shortcut: prints the press to the first overlay on
# screen, then the timing log's trigger to frozen, to first overlay shown and
# to first curtain lifted; then Escape ends the capture.
shortcut_round() {
  local before out frozen shown lifted
  before=$(wc -l <"$log")
  out=$("$press" 1000 60000 "$shortcut_keys")
  wait_shown "$before" "$displays" || { xdotool key Escape; sleep 1; echo "n/a n/a n/a n/a"; return; }
  wait_lifted "$before"
  frozen=$(log_span "$before" '^mac-capture-request$' '^congelado-')
  shown=$(log_span "$before" '^mac-capture-request$' '^mostrada-')
  lifted=$(log_span "$before" '^mac-capture-request$' '^telon-')
  sleep 0.3
  xdotool key Escape
  sleep 0.7
  [[ "$out" == timeout* || -z "$out" ]] && out="n/a"
  echo "$out $frozen $shown $lifted"
}

# `flameshot gui` handed to the daemon already running, from launch to its
# window on screen; Escape closes that window.
flameshot_daemon_round() {
  local out pid
  out=$("$watch" 1000 30000 flameshot gui 2>/dev/null)
  pid=${out##* }
  sleep 0.3
  xdotool key Escape
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill "$pid" 2>/dev/null
  [[ "$out" == timeout* || -z "$out" ]] && echo "n/a" || echo "${out%% *}"
  sleep 0.5
}

shortcut_to_overlay() {  # title
  local title="$1" seen=() frozen=() shown=() lifted=() launched=() flame=() r a b c d
  "$build/bench/bench_capture" --paint >/dev/null 2>&1 || true
  start_app "key-$RANDOM" || return
  shortcut_round >/dev/null
  for _ in $(seq 1 "$runs"); do
    r=$(shortcut_round)
    read -r a b c d <<<"$r"
    seen+=("$a")
    frozen+=("$b")
    shown+=("$c")
    lifted+=("$d")
  done
  # The same captures started by a second launch of the executable.
  overlay_round >/dev/null
  for _ in $(seq 1 "$runs"); do
    r=$(overlay_round)
    read -r a b c d <<<"$r"
    launched+=("$b")
  done
  stop_app
  local flame_ms daemon=""
  if command -v flameshot >/dev/null 2>&1; then
    flameshot >/dev/null 2>&1 &
    daemon=$!
    sleep 2
    # Two warm-up rounds: the daemon's first window may answer Escape late.
    flameshot_daemon_round >/dev/null
    flameshot_daemon_round >/dev/null
    for _ in $(seq 1 "$runs"); do flame+=("$(flameshot_daemon_round)"); done
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
    flame_ms=$(median_of "${flame[@]}")
  else
    flame_ms="n/a (flameshot not installed)"
  fi
  local ours second
  ours=$(median_of "${seen[@]}")
  second=$(median_of "${launched[@]}")
  echo "$title: shortcut press to first overlay on screen (X server) $ours ms; flameshot gui (daemon running) launch to its window on screen $flame_ms ms; ratio $(ratio "$ours" "$flame_ms") (goal <= 0.5)"
  echo "  second launch: quilmark --capture launch to first overlay on screen (X server) $second ms; ratio $(ratio "$second" "$flame_ms") (goal <= 0.5)"
  echo "  timing log medians from the trigger: frozen $(median_of "${frozen[@]}") ms, first overlay shown $(median_of "${shown[@]}") ms, first curtain lifted $(median_of "${lifted[@]}") ms"
  echo "  rounds (press to on screen, ms): ${seen[*]}"
  echo "  rounds (second launch to on screen, ms): ${launched[*]}"
  echo "  rounds (flameshot with daemon, ms): ${flame[*]:-}"
}

# Both sizes: the private desktop's two 1920x1080 monitors, then one
# 3840x2160 display on a second server.
shortcut_both_sizes() {
  shortcut_to_overlay "shortcut, two 1920x1080 monitors"
  source "$(dirname "${BASH_SOURCE[0]}")/../xvfb.sh"
  start_xvfb 3840x2160x24 "$work" || return 1
  shortcut_to_overlay "shortcut, one 3840x2160 display"
}
