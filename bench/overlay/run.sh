#!/usr/bin/env bash
# Trigger to first overlay shown, overlays already made, on two 1920x1080
# monitors (the private desktop's screen) and on one 3840x2160 display (a
# second Xvfb started inside it), beside `flameshot gui` from launch to its
# selection window shown on the same server in the same run; the capture
# shortcut and a second launch with --capture beside it with its daemon
# running; selection to clipboard of a 1920x1080 region beside xclip loading
# the same PNG; and a first launch beside the application linked into one
# executable.
# Usage: bench/overlay/run.sh BUILD_DIR
set -uo pipefail
build="$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in bench/shown_watch bench/press_watch bench/clip_watch bench/png_encode_time bench/ready_watch quilmark quilmark-linked; do
  [[ -x "$build/$tool" ]] || { echo "run.sh: $tool not built"; exit 1; }
done

# The comparison program comes from Debian's package, installed here only.
if ! command -v flameshot >/dev/null 2>&1; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null 2>&1
  "${sudo_cmd[@]}" apt-get install -y -qq flameshot >/dev/null 2>&1 || echo "run.sh: could not install flameshot"
fi

"$root/scripts/harness" bash "$root/bench/overlay/measure.sh" "$build"
