#!/usr/bin/python3
"""A scan state saved onto a file system with no room left: the good state
already saved under that name stays byte for byte and still loads, and the
save says why in the user's language, through engine-scan (exit status 1) and
through the recovery page's controller (recovery-drive).

usage: full_disk_state_save_e2e.py ENGINE_SCAN RECOVERY_DRIVE IMAGE
Runs in a mount namespace of its own (unshare -m) with a small tmpfs; exits 77
(skipped) with the reason where that is not allowed.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

CEILING = 600  # seconds one driver run may take on a loaded machine
SKIPPED = 77

# The reason each language's catalogue gives for a full disk.
NO_SPACE = {
    "en_US.UTF-8": "No space left on device",
    "de_DE.UTF-8": "Kein Speicherplatz mehr auf dem Gerät",
    "zh_CN.UTF-8": "设备上没有剩余空间",
}


def digest(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


def run(command, locale):
    env = dict(os.environ, LANG=locale, LC_ALL=locale, LANGUAGE="")
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=CEILING)


def fill(folder):
    """Writes zeros until the file system says it is full."""
    handle = os.open(os.path.join(folder, "fill"), os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while os.write(handle, bytes(4096)) > 0:
            pass
    except OSError:
        pass
    finally:
        os.close(handle)


def flows(engine_scan, recovery_drive, image, folder):
    state = os.path.join(folder, "scan.vemscan")
    first = run([engine_scan, "--mode", "quick", "--save-state", state, image], "en_US.UTF-8")
    if first.returncode != 0 or not os.path.isfile(state):
        return "the good state was not saved: " + first.stderr
    good = digest(state)
    listed = [line for line in first.stdout.splitlines() if "\t" in line]
    fill(folder)
    failures = []
    for locale, reason in NO_SPACE.items():
        again = run([engine_scan, "--mode", "quick", "--save-state", state, image], locale)
        if again.returncode != 1:
            failures.append("%s: engine-scan exited %d on a full disk" % (locale, again.returncode))
        if reason not in again.stderr:
            failures.append("%s: engine-scan did not say %r: %s" % (locale, reason, again.stderr))
    drive = run([recovery_drive, "--save-state", state, image], "C.UTF-8")
    state_line = [line for line in drive.stdout.splitlines() if line.startswith("state ")]
    if state_line != ["state ok=0 message=保存失败，原有状态文件未被覆盖：设备上没有剩余空间"]:
        failures.append("the controller's save said %s" % state_line)
    if digest(state) != good:
        failures.append("the good state was changed")
    leftovers = sorted(set(os.listdir(folder)) - {"scan.vemscan", "fill"})
    if leftovers:
        failures.append("temporary files left behind: %s" % leftovers)
    loaded = run([engine_scan, "--load-state", state], "en_US.UTF-8")
    if loaded.returncode != 0 or [l for l in loaded.stdout.splitlines() if "\t" in l] != listed:
        failures.append("the kept state no longer loads as saved: " + loaded.stderr)
    return "; ".join(failures)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    engine_scan, recovery_drive, image = sys.argv[1:]
    if os.environ.get("VEMTRA_FULL_DISK_NAMESPACE") != "1":
        if not shutil.which("unshare"):
            print("skipped: unshare missing")
            return SKIPPED
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            print("skipped: unshare -m is not allowed here: " + probe.stderr.strip())
            return SKIPPED
        env = dict(os.environ, VEMTRA_FULL_DISK_NAMESPACE="1")
        return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv,
                              env=env).returncode
    folder = tempfile.mkdtemp(prefix="vemtra-full-disk-")
    try:
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", folder],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            print("skipped: no tmpfs mount here: " + mounted.stderr.strip())
            return SKIPPED
        try:
            failure = flows(engine_scan, recovery_drive, image, folder)
        finally:
            subprocess.run(["umount", folder])
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failure:
        print("FAILED: " + failure, file=sys.stderr)
        return 1
    print("a full disk keeps the good state, engine-scan exits 1 and says why in each language")
    return 0


if __name__ == "__main__":
    sys.exit(main())
