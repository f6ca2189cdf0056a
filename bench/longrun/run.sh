#!/usr/bin/env bash
# The long run: 1,000 captures in a row through the real application in a
# private test desktop (trigger, select, copy; every tenth one pinned, the pin
# saved and closed), then its resident memory after capture 100 and after the
# last one, its open files, its X resources (xrestop) and the temporary files
# it left behind.
# Usage: bench/longrun/run.sh BUILD_DIR [CAPTURES]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: run.sh BUILD_DIR [CAPTURES]}" && pwd)"
captures="${2:-${QUILMARK_LONGRUN_CAPTURES:-1000}}"
[[ -x "$build/quilmark" ]] || { echo "run.sh: $build/quilmark not built"; exit 1; }

# xrestop counts a client's X resources; Debian's package, installed here only.
if ! command -v xrestop >/dev/null 2>&1; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get install -y -qq xrestop >/dev/null 2>&1 || echo "run.sh: could not install xrestop"
fi

exec "$root/scripts/harness" python3 "$here/longrun.py" "$build" "$captures"
