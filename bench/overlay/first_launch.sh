# shellcheck shell=bash disable=SC2154  # sourced by measure.sh, which sets build, runs, work
# What the launcher costs a first launch: the executable started with no
# instance running, to the tray made and the start-up pages ready (main and
# every display's overlay), beside the application linked into one executable
# as it was before the launcher (quilmark-linked), started the same way. The
# two alternate round by round, each in folders of its own.

first_launch_round() {  # program
  local folder="$work/first-$RANDOM$RANDOM" out pid
  mkdir -p "$folder/config/com.halvo.dornavel" "$folder/data" "$folder/tmp"
  chmod 700 "$folder/tmp"
  printf '{"onboarded":true}' >"$folder/config/com.halvo.dornavel/settings.json"
  out=$(env XDG_CONFIG_HOME="$folder/config" XDG_DATA_HOME="$folder/data" TMPDIR="$folder/tmp" \
    "$build/bench/ready_watch" 60000 "$folder/tmp/dornavel/crono.log" "$displays" "$1" --crono)
  pid=${out##* }
  if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  fi
  rm -rf "$folder"
  [[ "$out" == timeout* || -z "$out" ]] && echo "n/a" || echo "${out%% *}"
  sleep 0.5
}

first_launch() {  # title
  local title="$1" launcher=() linked=()
  displays=$(xrandr --listmonitors | awk 'NR == 1 { print $2 }')
  first_launch_round "$build/quilmark" >/dev/null
  first_launch_round "$build/quilmark-linked" >/dev/null
  for _ in $(seq 1 "$runs"); do
    launcher+=("$(first_launch_round "$build/quilmark")")
    linked+=("$(first_launch_round "$build/quilmark-linked")")
  done
  local a b
  a=$(median_of "${launcher[@]}")
  b=$(median_of "${linked[@]}")
  echo "$title: first launch to tray made and pages ready: quilmark (launcher, then the application library) $a ms; the application linked into one executable $b ms; ratio $(ratio "$a" "$b")"
  echo "  rounds (quilmark, ms): ${launcher[*]}"
  echo "  rounds (one executable, ms): ${linked[*]}"
}
