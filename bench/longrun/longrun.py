#!/usr/bin/env python3
"""The long run, inside scripts/harness: the real application in private
folders under openbox takes CAPTURES captures in a row as a user takes them
(the capture shortcut, or a second launch with --capture; a drag, Enter to copy;
every tenth one pinned with "a", the pin saved with Ctrl+S and closed with
Escape). Each step waits for what the application shows or logs rather than
for a fixed time. Prints the application's resident memory, open files and X
resources after capture 100 and after the last one, side by side as ratios,
and the temporary files left behind.

Usage: longrun.py BUILD_DIR CAPTURES
Environment: QUILMARK_LONGRUN_TRIGGER=shortcut|launch, QUILMARK_LONGRUN_SECONDS
(a time limit), QUILMARK_LONGRUN_EVERY (figures every N captures),
QUILMARK_LONGRUN_PHASES=1 (time per step), QUILMARK_LONGRUN_DEBUG=1 (resident
memory by kind of mapping), QUILMARK_LONGRUN_KEEP=DIR (the mappings, the stage
log and malloc's statistics at the end, and the effect of malloc_trim).
"""
import json
import re
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1]
CAPTURES = int(sys.argv[2])
APP = os.path.join(BUILD, "quilmark")
CHECKPOINT = min(100, CAPTURES)
# What starts a capture: "shortcut" (the capture shortcut) or "launch" (a second launch with --capture).
TRIGGER = os.environ.get("QUILMARK_LONGRUN_TRIGGER", "shortcut")
# A time limit in seconds (0: none): the run stops there and prints its figures.
LIMIT = float(os.environ.get("QUILMARK_LONGRUN_SECONDS", "0"))
# How often the figures are printed along the way.
EVERY = int(os.environ.get("QUILMARK_LONGRUN_EVERY", "100"))

base = tempfile.mkdtemp(prefix="qm-longrun-")
dirs = {name: os.path.join(base, name) for name in ("config", "data", "tmp", "home", "saved")}
for d in dirs.values():
    os.makedirs(d)
os.chmod(dirs["tmp"], 0o700)
env = dict(os.environ)
env.update(XDG_CONFIG_HOME=dirs["config"], XDG_DATA_HOME=dirs["data"], TMPDIR=dirs["tmp"], HOME=dirs["home"])
settings_dir = os.path.join(dirs["config"], "com.halvo.dornavel")
os.makedirs(settings_dir)
with open(os.path.join(settings_dir, "settings.json"), "w") as f:
    json.dump({"onboarded": True, "saveDirectory": dirs["saved"], "copyAfterCapture": False}, f)
crono_log = os.path.join(dirs["tmp"], "dornavel", "crono.log")
running = []


def sh(*args, timeout=30, check=True):
    return subprocess.run(list(args), env=env, timeout=timeout, check=check, capture_output=True)


_crono = {"offset": 0, "partial": b"", "counts": {}}


def marks(stage):
    """How often the application logged this stage; the log is read on from where it was left."""
    try:
        with open(crono_log, "rb") as f:
            f.seek(_crono["offset"])
            data = f.read()
    except OSError:
        data = b""
    if data:
        _crono["offset"] += len(data)
        lines = (_crono["partial"] + data).split(b"\n")
        _crono["partial"] = lines.pop()
        for line in lines:
            name = line.rsplit(b"\t", 1)[-1].decode("utf-8", "replace")
            _crono["counts"][name] = _crono["counts"].get(name, 0) + 1
    return _crono["counts"].get(stage, 0)


def wait_for(cond, limit, step=0.05):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(step)
    return cond()


def process_tree(pid):
    """The process and every descendant (the web and network processes)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def memory_by_mapping(pid):
    """Resident KiB by kind of mapping: the main heap, anonymous mappings (malloc's
    thread arenas and large blocks, thread stacks, GPU-less buffers), files."""
    kinds, kind = {}, None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                first = line.split(None, 1)[0]
                if "-" in first and not first.endswith(":"):
                    parts = line.split()
                    name = parts[5] if len(parts) > 5 else ""
                    if name == "[heap]":
                        kind = "heap"
                    elif not name:
                        kind = "anonymous"
                    elif name.startswith("["):
                        kind = name
                    elif name.startswith("/memfd:") or name.startswith("/dev/shm") or "(deleted)" in line:
                        kind = "shared memory"
                    else:
                        kind = "files"
                elif first == "Rss:" and kind:
                    kinds[kind] = kinds.get(kind, 0) + int(line.split()[1])
    except OSError:
        pass
    return kinds


def open_files(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def x_resources(pids):
    """xrestop's counts summed over the clients of these processes."""
    try:
        out = sh("xrestop", "-b", "-m", "1", timeout=30).stdout.decode(errors="replace")
        if os.environ.get("QUILMARK_LONGRUN_DEBUG") == "2":
            print(out[:3000])
    except (subprocess.SubprocessError, OSError):
        return None
    totals, pid = {}, None
    for line in out.splitlines():
        head = re.match(r"^\d+ - .*\( PID:\s*(\S+)\s*\):", line)
        if head:
            pid = int(head.group(1)) if head.group(1).isdigit() else None
            continue
        if pid not in pids or ":" not in line:
            continue
        key, value = (part.strip() for part in line.split(":", 1))
        value = value.lstrip("~")
        if key in ("res_base", "res_mask") or not value.isdigit():
            continue
        totals[key] = totals.get(key, 0) + int(value)
    return totals


def temp_files():
    found = []
    for top, _, files in os.walk(dirs["tmp"]):
        for name in files:
            path = os.path.join(top, name)
            if path != crono_log:
                found.append(os.path.relpath(path, dirs["tmp"]))
    return sorted(found)


def clipboard_size():
    try:
        data = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], env=env, timeout=5,
                              capture_output=True).stdout
    except subprocess.SubprocessError:
        return None
    if len(data) < 24 or data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", data[16:24])


def pin_window():
    r = sh("xdotool", "search", "--name", "anclada", check=False)
    ids = r.stdout.decode().split()
    return ids[0] if ids else None


def snapshot(pid):
    tree = process_tree(pid)
    return {
        "rss": rss_kib(pid),
        "tree_rss": sum(rss_kib(p) for p in tree),
        "fds": open_files(pid),
        "x": x_resources(set(tree)),
        "processes": len(tree),
        "mappings": memory_by_mapping(pid),
    }


PHASES = {}
_last = [None]


def phase(i, name):
    """With QUILMARK_LONGRUN_PHASES set, the time each step of a capture took, averaged at the end."""
    if not os.environ.get("QUILMARK_LONGRUN_PHASES"):
        return
    now = time.monotonic()
    if name != "start" and _last[0] is not None:
        PHASES.setdefault(name, []).append(now - _last[0])
    _last[0] = now


def stop_all():
    for p in reversed(running):
        try:
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=10)
        except (subprocess.SubprocessError, OSError):
            p.kill()


def main():
    wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    running.append(wm)
    wait_for(lambda: b"window id" in sh("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False).stdout, 20)
    time.sleep(1)
    app_err = open(os.path.join(base, "app.err"), "w")
    app = subprocess.Popen([APP, "--crono"], env=env, stdout=subprocess.DEVNULL, stderr=app_err)
    running.append(app)
    if not wait_for(lambda: marks("pagina-lista overlay-0") and marks("pagina-lista overlay-1"), 120):
        print("long run: the application did not get ready")
        return 1
    time.sleep(2)
    temp_at_start = set(temp_files())

    failures, consecutive, pinned = 0, 0, 0
    w = h = x0 = y0 = 0
    reasons = {}
    at_checkpoint = None
    started = time.monotonic()
    for i in range(1, CAPTURES + 1):
        if app.poll() is not None:
            print(f"long run: the application ended during capture {i} (code {app.returncode})")
            break
        if LIMIT and time.monotonic() - started > LIMIT:
            print(f"long run: stopped after {LIMIT:.0f} s, before capture {i}")
            i -= 1
            break
        phase(i, "start")
        shown = (marks("mostrada-0"), marks("mostrada-1"))
        painted = (marks("js-pintado-0"), marks("js-pintado-1"))
        if TRIGGER == "launch":
            # A second launch with --capture, as a launcher or a desktop shortcut starts one.
            sh(APP, "--capture", timeout=60, check=False)
        else:
            # The capture shortcut, as a user presses it.
            sh("xdotool", "key", "ctrl+shift+2")
        phase(i, "launched")
        ok = wait_for(lambda: marks("mostrada-0") > shown[0] and marks("mostrada-1") > shown[1], 30, 0.02)
        reason = None if ok else "no overlay"
        if ok:
            # The page takes the pointer and the keyboard once it has painted.
            wait_for(lambda: marks("js-pintado-0") > painted[0] and marks("js-pintado-1") > painted[1], 10, 0.02)
            time.sleep(0.1)
            phase(i, "shown")
            right = 1920 if i % 2 else 0
            x0, y0 = right + 200 + (i * 37) % 1200, 150 + (i * 23) % 500
            w, h = 120 + (i * 13) % 300, 80 + (i * 7) % 200
            held = clipboard_size() if i % 10 else None
            if held == (w, h):
                w += 1
            # One xdotool for the whole drag: a press, two moves and a release.
            # The page follows the pointer a frame or more behind on a busy machine:
            # the release comes once it has had time to see the last move.
            sh("xdotool", "mousemove", str(x0), str(y0), "sleep", "0.05", "mousedown", "1", "sleep", "0.1",
               "mousemove", str(x0 + w // 2), str(y0 + h // 2), "sleep", "0.1",
               "mousemove", str(x0 + w), str(y0 + h), "sleep", "0.3", "mouseup", "1")
            time.sleep(0.1)
            phase(i, "dragged")
            if i % 10 == 0:
                saved_before = len(os.listdir(dirs["saved"]))
                sh("xdotool", "key", "a")
                ok = wait_for(lambda: pin_window() is not None, 20)
                reason = None if ok else "no pin window"
                win = pin_window()
                if ok and win:
                    sh("xdotool", "windowactivate", "--sync", win, check=False)
                    time.sleep(0.3)
                    sh("xdotool", "key", "ctrl+s")
                    ok = wait_for(lambda: len(os.listdir(dirs["saved"])) > saved_before, 20)
                    reason = None if ok else "pin not saved"
                    sh("xdotool", "windowactivate", "--sync", win, check=False)
                    sh("xdotool", "key", "Escape")
                    closed = wait_for(lambda: pin_window() is None, 20)
                    reason = reason or (None if closed else "pin not closed")
                    ok = closed and ok
                    pinned += 1 if ok else 0
            else:
                sh("xdotool", "key", "Return")
                # The clipboard held the last capture, of another size: wait for it to change, then compare.
                wait_for(lambda: clipboard_size() not in (None, held), 10, 0.1)
                s = clipboard_size()
                ok = s is not None and abs(s[0] - w) <= 1 and abs(s[1] - h) <= 1
                reason = None if ok else "clipboard"
            phase(i, "done")
            # The capture has ended once its overlays are parked again.
            time.sleep(0.15)
        if not ok:
            if failures < 3:
                print(f"  capture {i} did not complete ({reason}); the clipboard holds a picture of "
                      f"{clipboard_size()}, the selection was {w}x{h} at {x0},{y0}", flush=True)
            failures += 1
            reasons[reason or "?"] = reasons.get(reason or "?", 0) + 1
            consecutive += 1
            sh("xdotool", "key", "Escape", check=False)
            time.sleep(1)
            if consecutive >= 10:
                print(f"long run: ten captures in a row failed, stopping at capture {i}")
                break
        else:
            consecutive = 0
        if i == CHECKPOINT:
            at_checkpoint = snapshot(app.pid)
        if i % EVERY == 0 or i == 10:
            now = snapshot(app.pid)
            x = now["x"] or {}
            print(f"  capture {i} after {time.monotonic() - started:.0f} s: {now['rss'] / 1024:.1f} MiB resident "
                  f"({now['tree_rss'] / 1024:.1f} MiB with its web processes), {now['fds']} open files, "
                  f"X windows {x.get('windows', '?')} pixmaps {x.get('pixmaps', '?')} GCs {x.get('GCs', '?')}, "
                  f"{len(set(temp_files()) - temp_at_start)} new temporary files, {failures} failed so far", flush=True)
            if os.environ.get("QUILMARK_LONGRUN_DEBUG"):
                print("    resident by mapping: " + ", ".join(
                    f"{k} {v / 1024:.1f} MiB" for k, v in sorted(now["mappings"].items(), key=lambda kv: -kv[1])))
    done_at = i
    elapsed = time.monotonic() - started
    time.sleep(2)
    at_end = snapshot(app.pid)
    left = sorted(set(temp_files()) - temp_at_start)
    alive = app.poll() is None
    keep = os.environ.get("QUILMARK_LONGRUN_KEEP")
    if keep and alive:
        # For a closer look afterwards: the mappings, the stage log, and what
        # handing malloc's free memory back would change.
        os.makedirs(keep, exist_ok=True)
        shutil.copy(f"/proc/{app.pid}/smaps", os.path.join(keep, "smaps"))
        shutil.copy(crono_log, os.path.join(keep, "crono.log"))
        r = subprocess.run(["gdb", "-p", str(app.pid), "-batch", "-ex", "call (void)malloc_stats()",
                            "-ex", "call (int)malloc_trim(0)"], capture_output=True, timeout=120)
        with open(os.path.join(keep, "gdb.txt"), "wb") as f:
            f.write(r.stdout + r.stderr)
        print(f"after malloc_trim(0): {rss_kib(app.pid) / 1024:.1f} MiB resident; by mapping: " + ", ".join(
            f"{k} {v / 1024:.1f} MiB" for k, v in sorted(memory_by_mapping(app.pid).items(), key=lambda kv: -kv[1])))
    stop_all()
    app_err.close()

    def ratio(a, b):
        return f"{a / b:.3f}" if b else "n/a"

    print(f"long run: {done_at} captures in {elapsed:.0f} s ({pinned} pinned, saved and closed), "
          f"{failures} that did not complete {reasons}; "
          f"the application {'ran to the end' if alive else 'had ended'}")
    if at_checkpoint:
        c, e = at_checkpoint, at_end
        within = e["rss"] <= c["rss"] * 1.10
        print(f"resident memory, application: after capture {CHECKPOINT} {c['rss'] / 1024:.1f} MiB, after capture "
              f"{done_at} {e['rss'] / 1024:.1f} MiB; last / capture {CHECKPOINT}: {ratio(e['rss'], c['rss'])} "
              f"({'within' if within else 'beyond'} 10 %)")
        print(f"resident memory, with its web processes ({e['processes']} processes): {c['tree_rss'] / 1024:.1f} MiB "
              f"-> {e['tree_rss'] / 1024:.1f} MiB; ratio {ratio(e['tree_rss'], c['tree_rss'])}")
        print(f"open files: {c['fds']} -> {e['fds']}; ratio {ratio(e['fds'], c['fds'])}")
        if c["x"] is not None and e["x"] is not None:
            keys = sorted(set(c["x"]) | set(e["x"]))
            print("X resources (xrestop): " + ", ".join(
                f"{k} {c['x'].get(k, 0)} -> {e['x'].get(k, 0)}" for k in keys))
        else:
            print("X resources: xrestop unavailable")
    if PHASES:
        print("time per step: " + ", ".join(f"{k} {sum(v) / len(v):.2f} s" for k, v in PHASES.items()))
    print(f"temporary files left behind: {len(left)}" + (": " + ", ".join(left[:10]) if left else ""))
    if not alive or failures:
        with open(os.path.join(base, "app.err"), errors="replace") as f:
            tail = f.read()[-2000:]
        if tail:
            print("application errors (tail):\n" + tail)
    shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        stop_all()
