#!/usr/bin/python3
"""Walks the window through its review states and checks what each state
shows: no figure (a count, a percentage, a size), no button command, no label
that must stay whole (WHOLE_LABELS) and no
field's placeholder cut, no text painted outside its parent, no item outside its layout parent, and no
text in another language than the one chosen (a catalogue key, or another
language's translation, shown where the chosen language has its own text).

  review_walks.py check VEMTRA [LANGUAGE...]
      every language at the default and at the minimum window size, on the
      machine's own data and on the review fixtures; pictures are thrown away
  review_walks.py sweep VEMTRA OUTDIR [LANGUAGE...]
      the fixtures walk in every language, light and dark, at both sizes;
      keeps every picture with its layout and text reports in
      OUTDIR/LANGUAGE/THEME-WIDTHxHEIGHT/ and writes OUTDIR/report.txt (the
      faults, and for a person to look at: the labels that gave way, which
      may elide, and texts equal to another language's translation)

Both exit 1 and print one line per fault, naming the language, walk, size,
state and item. The review mode marks every text whose painted text is cut in
the state's layout report ("cut": "figure", "button", "placeholder" or
"label"); labels may give way (they elide and show themselves whole in a tool
tip), figures, buttons and placeholders may not. Walks run a few at once, each under a fresh HOME, offscreen.
"""
import concurrent.futures
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LANGUAGES = ["zh_CN", "zh_TW", "ja_JP", "ko_KR", "en_US", "fr_FR", "de_DE", "it_IT", "es_ES"]
SIZES = [(1366, 768), (1100, 680)]
# A walk spends most of its time waiting for each state to settle (about a
# quarter of a core while it runs), so a few walks per core keep the machine
# busy; more would only compete for memory.
PARALLEL = min(8, max(4, 4 * len(os.sched_getaffinity(0))))
FIXTURES = os.path.join(ROOT, "tests", "ui", "ReviewFixtures.qml")
CATALOGUES = os.path.join(ROOT, "i18n")
PLACEHOLDER = re.compile(r"%L?(?:[1-9][0-9]?|n)")
# The ceiling of a wait for an event (tests/Patience.h): how long one state
# may take to settle. A walk is many such waits, so the whole walk
# gets the ceiling of the test that runs it; neither is reached by a walk that
# goes right, however loaded the machine.
PATIENCE_MS = 5 * 60 * 1000
WALK_CEILING_S = 50 * 60
# A template needs this many letters of its own to tell its language: "%1 MB"
# or "%1 (%2)" read the same in every language.
TEMPLATE_LETTERS = 3
# Labels that may not give way either: what the user must read whole to act,
# a panel's heading, why a device cannot be read, what saving found files
# does to a running scan.
WHOLE_LABELS = {"recovery.sourcesHeading", "recovery.deviceKind", "recovery.selectionHint"}


def walk(program, review, language, size, fixtures, theme=None):
    """Runs one review walk writing into `review`; returns (exit code, stderr)."""
    with tempfile.TemporaryDirectory() as root:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VEMTRA_", "XDG_"))}
        for name in ("home", "config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(root, name), mode=0o700)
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
                   VEMTRA_UI_REVIEW_DIR=review, VEMTRA_UI_SETTLE_CEILING_MS=str(PATIENCE_MS),
                   VEMTRA_UI_WATCHDOG_MS=str(WALK_CEILING_S * 1000))
        if theme:
            env["VEMTRA_UI_THEME"] = theme
        if fixtures:
            # The program runs fixtures only from a file and folder of its own
            # that no one else may write.
            folder = os.path.join(root, "fixtures")
            os.makedirs(folder, mode=0o700)
            copy = os.path.join(folder, "ReviewFixtures.qml")
            shutil.copyfile(FIXTURES, copy)
            os.chmod(copy, 0o600)
            env["VEMTRA_UI_FIXTURES"] = copy
        # The program's own watchdog ends a stuck walk first, saying so.
        run = subprocess.run([program, "--ui-smoke"], env=env, capture_output=True, timeout=WALK_CEILING_S + 120)
        return run.returncode, run.stderr.decode(errors="replace")


def states(review, suffix):
    """(state name, records) of every report with the suffix, in name order."""
    for path in sorted(glob.glob(os.path.join(review, "*" + suffix))):
        with open(path, encoding="utf-8") as f:
            yield os.path.basename(path)[:-len(suffix)], json.load(f)


def run_faults(code, stderr, review):
    faults = []
    if code != 0:
        # A sanitizer's verdict ends with its summary line.
        failures = [line for line in stderr.splitlines() if line.startswith(("review failure", "SUMMARY: "))]
        faults.append(f"exit {code}: " + ("; ".join(failures) or "no reason given"))
    if not glob.glob(os.path.join(review, "*.layout.json")):
        faults.append(f"no layout report (exit {code}): {stderr[-2000:]}")
    return faults


def layout_faults(review):
    """Cut figures, button commands, placeholders and whole labels, and texts and items outside their parent."""
    faults = []
    for state, records in states(review, ".layout.json"):
        for record in records:
            name = record.get("item") or record.get("type")
            if record.get("cut") in ("figure", "button", "placeholder") or (
                    record.get("cut") == "label" and name in WHOLE_LABELS):
                faults.append(f"{state}: {record['cut']} {name} \"{record.get('text')}\" "
                              f"{record.get('width'):.0f} < {record.get('implicitWidth'):.0f} px")
            if record.get("fitsParent") is False:
                if "text" in record:
                    faults.append(f"{state}: text {name} \"{record['text']}\" painted at "
                                  f"{record['paintedX']:.0f},{record['paintedY']:.0f} "
                                  f"{record['paintedWidth']:.0f}x{record['paintedHeight']:.0f} outside its parent "
                                  f"{record.get('parentName') or record.get('parentType')} of "
                                  f"{record['parentWidth']:.0f}x{record['parentHeight']:.0f}")
                else:
                    faults.append(f"{state}: item {name} at {record['x']:.0f},{record['y']:.0f} "
                                  f"{record['width']:.0f}x{record['height']:.0f} outside its parent "
                                  f"{record.get('parentType')} of "
                                  f"{record['parentWidth']:.0f}x{record['parentHeight']:.0f}")
    return faults


def label_cuts(review):
    """Labels that gave way (elided or clipped), for a person to look at."""
    return [f"{state}: label {record.get('item') or record.get('type')} \"{record.get('text')}\""
            for state, records in states(review, ".layout.json")
            for record in records if record.get("cut") == "label"]


def forms(value):
    """The texts of a catalogue entry: one, or one per plural form."""
    if isinstance(value, dict):
        return [text for text in value.values() if isinstance(text, str)]
    return [value] if isinstance(value, str) else []


def template(text):
    """A pattern matching the text with its placeholders filled in, or None
    when its own letters are too few to tell a language by."""
    pieces = PLACEHOLDER.split(text)
    if len(pieces) == 1 or sum(ch.isalpha() for ch in "".join(pieces)) < TEMPLATE_LETTERS:
        return None
    return "(?:.+?)".join(re.escape(piece) for piece in pieces)


class Catalogues:
    """Tells a shown text that belongs to another language. A catalogue key
    (a Chinese interface text, an English back-end text) that the chosen
    language translates otherwise is a fault, also with its values filled in.
    Another language's translation is only a doubt, for a person to look at:
    names on disk ("Pictures") read the same as some translations."""

    def __init__(self, folder=CATALOGUES):
        self.entries = {}
        for code in LANGUAGES:
            with open(os.path.join(folder, code + ".json"), encoding="utf-8") as f:
                self.entries[code] = json.load(f)
        self.keys = list(self.entries["zh_CN"])
        self.key_templates = [(re.compile(p, re.DOTALL), key) for key, p in
                              ((key, template(key)) for key in self.keys) if p]
        self.any_key = re.compile("|".join(f"(?:{p.pattern})" for p, _ in self.key_templates), re.DOTALL)
        # Another language's text -> (that language, its key).
        self.translated = {}
        for code, entries in self.entries.items():
            for key, value in entries.items():
                for text in forms(value):
                    self.translated.setdefault(text, (code, key))
        self.own = {}
        self.own_any = {}
        self.verdicts = {}

    def _own(self, language):
        # The walks run on several threads: a language counts as known only
        # once both of its tables are in place.
        if language not in self.own:
            texts = {text for value in self.entries[language].values() for text in forms(value)}
            patterns = [p for p in map(template, texts) if p]
            self.own_any[language] = re.compile("|".join(f"(?:{p})" for p in patterns), re.DOTALL)
            self.own[language] = texts
        return self.own[language]

    def verdict(self, language, text):
        """None for a text of the chosen language (or of none that the
        catalogues know), ("key", key) for a key shown as is, (code, key) for
        another language's translation of a key."""
        cached = self.verdicts.get((language, text), False)
        if cached is not False:
            return cached
        found = None
        if text not in self._own(language):
            if text in self.entries["zh_CN"]:
                found = ("key", text)
            elif not self.own_any[language].fullmatch(text):
                if self.any_key.fullmatch(text):
                    found = next((("key", key) for p, key in self.key_templates if p.fullmatch(text)), None)
                elif text in self.translated:
                    found = self.translated[text]
        self.verdicts[(language, text)] = found
        return found

    def describe(self, language, found):
        where, key = found
        wanted = " / ".join(forms(self.entries[language].get(key))) or "nothing"
        source = "a catalogue key" if where == "key" else f"the {where} text of \"{key}\""
        return f"{source}; {language} has \"{wanted}\""


HAN = re.compile("[\u4e00-\u9fff]")
# Languages whose own texts hold no Chinese characters: one that shows some
# may show an interface text no catalogue knows (or a name on disk).
WITHOUT_HAN = ("ko_KR", "en_US", "fr_FR", "de_DE", "it_IT", "es_ES")


def language_faults(review, language, catalogues):
    """(faults: catalogue keys shown as is, doubts: other languages' texts
    and Chinese characters where the language has none)."""
    faults, doubts = [], []
    for state, records in states(review, ".text.json"):
        for record in records:
            text = record.get("text") or ""
            name = record.get("item") or "(unnamed)"
            found = catalogues.verdict(language, text)
            if found:
                line = f"{state}: {name} \"{text}\" in another language: {catalogues.describe(language, found)}"
                (faults if found[0] == "key" else doubts).append(line)
            elif language in WITHOUT_HAN and HAN.search(text):
                doubts.append(f"{state}: {name} \"{text}\" holds Chinese characters")
    return faults, doubts


def checked_walk(program, catalogues, language, size, fixtures, theme=None, keep=None):
    """One walk and its faults; `keep` is the folder to keep its reports in."""
    with tempfile.TemporaryDirectory() as scratch:
        review = keep or os.path.join(scratch, "review")
        if keep:
            shutil.rmtree(keep, ignore_errors=True)
        code, stderr = walk(program, review, language, size, fixtures, theme)
        texts, doubts = language_faults(review, language, catalogues)
        faults = run_faults(code, stderr, review) + layout_faults(review) + texts
        return faults, (label_cuts(review) + doubts if keep else [])


def run_all(program, jobs):
    """Runs (title, language, size, fixtures, theme, keep) jobs a few at once;
    returns [(title, faults, notes)] in job order; notes (the labels that gave
    way and the doubtful texts) only for the walks that keep their reports."""
    catalogues = Catalogues()
    with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
        runs = [(job[0], pool.submit(checked_walk, program, catalogues, *job[1:])) for job in jobs]
        return [(title, *done.result()) for title, done in runs]


def check(program, languages):
    jobs = [(f"{language} {kind} {size[0]}x{size[1]}", language, size, kind == "fixtures", None, None)
            for language in languages for size in SIZES for kind in ("own", "fixtures")]
    failed = False
    for title, faults, _ in run_all(program, jobs):
        for fault in faults:
            failed = True
            print(f"{title} {fault}", flush=True)
    return 1 if failed else 0


def sweep(program, out_dir, languages):
    jobs = [(f"{language} {theme} {size[0]}x{size[1]}", language, size, True, theme,
             os.path.join(out_dir, language, f"{theme}-{size[0]}x{size[1]}"))
            for language in languages for theme in ("light", "dark") for size in SIZES]
    failed = False
    with open(os.path.join(out_dir, "report.txt"), "w", encoding="utf-8") as report:
        for title, faults, notes in run_all(program, jobs):
            for fault in faults:
                failed = True
                print(f"{title} {fault}", flush=True)
                print(f"{title} FAULT {fault}", file=report)
            for note in notes:
                print(f"{title} look at: {note}", file=report)
    return 1 if failed else 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "check":
        return check(argv[2], argv[3:] or LANGUAGES)
    if len(argv) >= 4 and argv[1] == "sweep":
        os.makedirs(argv[3], exist_ok=True)
        return sweep(argv[2], argv[3], argv[4:] or LANGUAGES)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
