#!/usr/bin/env python3
"""The long run, inside scripts/harness: the real application in private
folders under openbox takes CAPTURES captures in a row as a user takes them
(a second launch with --capture, a drag, Enter to copy; every tenth one pinned with "a",
the pin saved with Ctrl+S and closed with Escape). Prints the application's
resident memory, open files and X resources after capture 100 and after the
last one, side by side as ratios, and the temporary files left behind.

Usage: longrun.py BUILD_DIR CAPTURES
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


def crono():
    try:
        with open(crono_log, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def marks(stage):
    return crono().count("\t" + stage + "\n")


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


def open_files(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def x_resources(pids):
    """xrestop's counts summed over the clients of these processes."""
    try:
        out = sh("xrestop", "-b", "-m", "1", timeout=30).stdout.decode(errors="replace")
        if os.environ.get("QUILMARK_LONGRUN_DEBUG"):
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
    }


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
    previous_size = None
    started = time.monotonic()
    for i in range(1, CAPTURES + 1):
        if app.poll() is not None:
            print(f"long run: the application ended during capture {i} (code {app.returncode})")
            break
        shown = (marks("mostrada-0"), marks("mostrada-1"))
        painted = (marks("js-pintado-0"), marks("js-pintado-1"))
        # A second launch with --capture, as a launcher or a desktop shortcut starts one.
        sh(APP, "--capture", timeout=60, check=False)
        ok = wait_for(lambda: marks("mostrada-0") > shown[0] and marks("mostrada-1") > shown[1], 30)
        reason = None if ok else "no overlay"
        if ok:
            # The page takes the pointer and the keyboard once it has painted.
            wait_for(lambda: marks("js-pintado-0") > painted[0] and marks("js-pintado-1") > painted[1], 10)
            time.sleep(0.5)
            right = 1920 if i % 2 else 0
            x0, y0 = right + 200 + (i * 37) % 1200, 150 + (i * 23) % 500
            w, h = 120 + (i * 13) % 300, 80 + (i * 7) % 200
            if previous_size == (w, h):
                w += 1
            for step in (["mousemove", str(x0), str(y0)], ["mousedown", "1"],
                         ["mousemove", str(x0 + w // 2), str(y0 + h // 2)], ["mousemove", str(x0 + w), str(y0 + h)],
                         ["mouseup", "1"]):
                sh("xdotool", *step)
                time.sleep(0.05)
            time.sleep(0.3)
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
                ok = wait_for(lambda: (s := clipboard_size()) is not None and abs(s[0] - w) <= 1
                              and abs(s[1] - h) <= 1, 20, 0.1)
                reason = None if ok else "clipboard"
                previous_size = (w, h)
            time.sleep(0.3)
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
        if i % 100 == 0 or i == 10:
            now = snapshot(app.pid)
            x = now["x"] or {}
            print(f"  capture {i} after {time.monotonic() - started:.0f} s: {now['rss'] / 1024:.1f} MiB resident "
                  f"({now['tree_rss'] / 1024:.1f} MiB with its web processes), {now['fds']} open files, "
                  f"X windows {x.get('windows', '?')} pixmaps {x.get('pixmaps', '?')} GCs {x.get('GCs', '?')}, "
                  f"{len(set(temp_files()) - temp_at_start)} new temporary files, {failures} failed so far", flush=True)
    done_at = i
    elapsed = time.monotonic() - started
    time.sleep(2)
    at_end = snapshot(app.pid)
    left = sorted(set(temp_files()) - temp_at_start)
    alive = app.poll() is None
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
