#!/usr/bin/python3
"""Walks the window through its review states in every interface language at
the default and at the minimum window size, on the machine's own data and on
the review fixtures (busy, paused and saving states with results); fails when
a figure (a count, a percentage, a size) or a button's command is cut in any
state, or when a walk ends with an error (an item outside its layout parent).

  review-cut-texts.py VEMTRA [LANGUAGE...]

The review mode marks every text whose painted text is cut in the state's
layout report ("cut": "figure", "button" or "label"); labels may give way
(they elide and show themselves whole in a tool tip), figures and buttons may
not. Runs a few walks at once, each under a fresh HOME, offscreen.
"""
import concurrent.futures
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

LANGUAGES = ["zh_CN", "zh_TW", "ja_JP", "ko_KR", "en_US", "fr_FR", "de_DE", "it_IT", "es_ES"]
SIZES = [(1366, 768), (1100, 680)]
PARALLEL = 4
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "ReviewFixtures.qml")


def walk(program, language, size, kind):
    with tempfile.TemporaryDirectory() as root:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VEMTRA_", "XDG_"))}
        for name in ("home", "config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(root, name), mode=0o700)
        review = os.path.join(root, "review")
        # The offscreen screen is 800 x 600 by default, smaller than the
        # window's minimum: the maximized state gets the screen of a desktop.
        screens = os.path.join(root, "screens.json")
        with open(screens, "w", encoding="utf-8") as f:
            json.dump({"screens": [{"name": "review", "x": 0, "y": 0, "width": 1600, "height": 1200,
                                    "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}, f)
        env.update(HOME=os.path.join(root, "home"), XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_DATA_HOME=os.path.join(root, "data"), XDG_CACHE_HOME=os.path.join(root, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(root, "runtime"), QT_QPA_PLATFORM="offscreen:configfile=" + screens,
                   QT_QUICK_BACKEND="software", LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8",
                   VEMTRA_UI_LANGUAGE=language, VEMTRA_UI_WIDTH=str(size[0]), VEMTRA_UI_HEIGHT=str(size[1]),
                   VEMTRA_UI_REVIEW_DIR=review)
        if kind == "fixtures":
            # The program runs fixtures only from a file and folder of its own
            # that no one else may write.
            folder = os.path.join(root, "fixtures")
            os.makedirs(folder, mode=0o700)
            fixtures = os.path.join(folder, "ReviewFixtures.qml")
            shutil.copyfile(FIXTURES, fixtures)
            os.chmod(fixtures, 0o600)
            env["VEMTRA_UI_FIXTURES"] = fixtures
        run = subprocess.run([program, "--ui-smoke"], env=env, capture_output=True, timeout=600)
        faults = []
        if run.returncode != 0:
            failures = [line for line in run.stderr.decode(errors="replace").splitlines()
                        if line.startswith("review failure")]
            faults.append(f"exit {run.returncode}: " + ("; ".join(failures) or "no reason given"))
        reports = sorted(glob.glob(os.path.join(review, "*.layout.json")))
        if not reports:
            faults.append(f"no layout report (exit {run.returncode}): {run.stderr.decode(errors='replace')[-2000:]}")
        for report in reports:
            state = os.path.basename(report)[:-len(".layout.json")]
            with open(report, encoding="utf-8") as f:
                for record in json.load(f):
                    if record.get("cut") in ("figure", "button"):
                        faults.append(f"{state}: {record['cut']} {record.get('item') or record.get('type')} "
                                      f"\"{record.get('text')}\" {record.get('width'):.0f} < "
                                      f"{record.get('implicitWidth'):.0f} px")
        return f"{language} {kind}", size, faults


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = argv[1]
    languages = argv[2:] or LANGUAGES
    failed = False
    with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
        runs = [pool.submit(walk, program, language, size, kind)
                for language in languages for size in SIZES for kind in ("own", "fixtures")]
        for done in runs:
            language, size, faults = done.result()
            for fault in faults:
                failed = True
                print(f"{language} {size[0]}x{size[1]} {fault}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
