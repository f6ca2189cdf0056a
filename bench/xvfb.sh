# Sourced by the benchmark scripts that need a server of their own size.
# start_xvfb SCREEN WORK: starts Xvfb with SCREEN (e.g. 3840x2160x24) on the
# display number it picks itself (-displayfd), as scripts/harness does, and
# exports DISPLAY; sets xvfb to its pid. Its log goes to WORK/xvfb.log.
start_xvfb() {
  local screen=$1 work=$2 displayfd display=""
  exec {displayfd}>"$work/display"
  Xvfb -displayfd "$displayfd" -screen 0 "$screen" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  exec {displayfd}>&-
  for _ in $(seq 1 200); do
    display=$(tr -dc 0-9 <"$work/display")
    [[ -n "$display" ]] && xdpyinfo -display ":$display" >/dev/null 2>&1 && break
    sleep 0.05
  done
  if [[ -z "$display" ]] || ! xdpyinfo -display ":$display" >/dev/null 2>&1; then
    echo "the $screen Xvfb did not start"; cat "$work/xvfb.log"; return 1
  fi
  export DISPLAY=":$display"
}
