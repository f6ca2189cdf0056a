#!/usr/bin/env bash
# The editor's export beside ImageMagick's convert (Debian's package,
# installed here only).
# Usage: bench/export/run.sh BUILD_DIR
set -uo pipefail
build="${1:?usage: run.sh BUILD_DIR}"
bench="$build/bench/export_pipeline_bench"
[[ -x "$bench" ]] || { echo "run.sh: $bench not built"; exit 1; }
if [[ ! -x /usr/bin/convert ]]; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null 2>&1
  "${sudo_cmd[@]}" apt-get install -y -qq imagemagick >/dev/null 2>&1 || echo "run.sh: could not install imagemagick"
fi
"$bench" /usr/bin/convert
