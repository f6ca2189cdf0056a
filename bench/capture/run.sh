#!/usr/bin/env bash
# Capture of one 3840x2160 display on a private Xvfb: our region capture beside
# a raw shared-memory copy, then capture plus fast PNG beside ImageMagick's
# `import -window root png:-` and `flameshot full --raw`.
# Usage: bench/capture/run.sh BUILD_DIR
set -uo pipefail
build="${1:?usage: run.sh BUILD_DIR}"
bench="$build/bench/bench_capture"
[[ -x "$bench" ]] || { echo "run.sh: $bench not built"; exit 1; }

# The comparison programs come from Debian's packages, installed here only.
need=()
command -v import >/dev/null 2>&1 || need+=(imagemagick)
command -v flameshot >/dev/null 2>&1 || need+=(flameshot)
if ((${#need[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null 2>&1
  "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}" >/dev/null 2>&1 || echo "run.sh: could not install ${need[*]}"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-bench-capture.XXXXXX")
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 4 -screen 0 3840x2160x24 -nolisten tcp -noreset 4>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
[[ -s "$work/display" ]] || { echo "run.sh: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

"$bench" --paint || { echo "run.sh: could not paint the root window"; exit 1; }
out=$("$bench")
echo "$out"
ours=$(echo "$out" | sed -n 's/^capture + fast PNG: *\([0-9.]*\) ms.*/\1/p')

# Median wall time in ms of a command run 7 times; its output goes to $work/out.
median_ms() {
  local times=()
  for _ in 1 2 3 4 5 6 7; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >"$work/out" 2>"$work/err" || return 1
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 4p | awk '{printf "%.2f", $1 / 1000}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

if command -v import >/dev/null 2>&1; then
  if t=$(median_ms import -window root png:-) && [[ -s "$work/out" ]]; then
    echo "import -window root png:-:      $t ms (median of 7, $(stat -c %s "$work/out") bytes); ours / import: $(ratio "$ours" "$t")"
  else
    echo "import -window root png:- failed: $(tail -n 3 "$work/err" 2>/dev/null)"
  fi
else
  echo "import: not available (imagemagick could not be installed)"
fi

if command -v flameshot >/dev/null 2>&1; then
  # flameshot needs a session bus; it gets a private one.
  if t=$(median_ms dbus-run-session -- timeout 30 flameshot full --raw) && [[ -s "$work/out" ]]; then
    echo "flameshot full --raw:           $t ms (median of 7, $(stat -c %s "$work/out") bytes, includes its start-up); ours / flameshot: $(ratio "$ours" "$t")"
  else
    echo "flameshot full --raw could not run headless here: $(tr '\n' ' ' < "$work/err" | cut -c1-300)"
  fi
else
  echo "flameshot: not available (the package could not be installed)"
fi
