#!/usr/bin/python3
"""The scan status row as a user meets it in every phase of a scan: the
headline, Save scan state, Pause or Resume and Stop scan side by side and
whole, read through the accessibility interface.

  status_row_layout.py VEMTRA FAT_IMAGE

Runs inside tests/ui/a11y-session.sh, in English and German, at the default
window size and at the minimum size. A deep scan of a large sparse image runs
until it is stopped (running, paused, stopped); a quick scan of the FAT image
finishes; its saved state is loaded back (loaded). The times under the
headline keep each figure whole and write its decimals as the language does.
"""
import json
import os
import re
import shutil
import sys
import time

import pyatspi

from a11y_window import CEILING, Failure, choose_in_dialog, extents, press, session, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
CATALOGUES = os.path.join(HERE, "..", "..", "i18n")
MINIMUM = "1100x680"  # the window's minimum size
SIZES = [None, MINIMUM]
LANGUAGES = ["en_US", "de_DE"]
DECIMAL_SEPARATOR = {"en_US": ".", "de_DE": ","}
NO_BREAK = "\u00a0"
# An image far larger than a deep scan gets through before it is stopped.
SPARSE_BYTES = 1 << 40


def catalogue(code):
    with open(os.path.join(CATALOGUES, code + ".json"), encoding="utf-8") as handle:
        texts = json.load(handle)
    return lambda source: texts[source]


def box(node):
    e = extents(node)
    return e.x, e.y, e.width, e.height


def overlap(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


def least_width(text, pixel_size):
    """A width below which a label cannot show its text whole: a third of its
    font size per character is narrower than any face's average letter."""
    return pixel_size * len(text) / 3


def row_problems(window, tr, commands):
    """The headline's and the commands' places, and what is wrong with them."""
    frame = box(window.all(pyatspi.ROLE_FRAME)[0])
    heading = wait_for("the scan's headline", lambda: (window.all(pyatspi.ROLE_HEADING) or [None])[0])
    parts = [(heading.name, box(heading), least_width(heading.name, 18))]
    for source in commands:
        node = window.find(pyatspi.ROLE_PUSH_BUTTON, tr(source))
        parts.append((node.name, box(node), 28 + least_width(node.name, 14)))
    problems = []
    for name, (x, y, w, h), least in parts:
        if w < least:
            problems.append("%r is %d px wide, its text needs %d" % (name, w, least))
        if x < frame[0] or y < frame[1] or x + w > frame[0] + frame[2] or y + h > frame[1] + frame[3]:
            problems.append("%r at %s lies outside the window %s" % (name, (x, y, w, h), frame))
    for i, (first, a, _) in enumerate(parts):
        for second, b, _ in parts[i + 1:]:
            if overlap(a, b):
                problems.append("%r %s and %r %s overlap" % (first, a, second, b))
    return parts, problems


def check_row(window, phase, tr, commands):
    """The headline and the named commands: on screen, inside the window,
    none over another, each at least as wide as its text needs. A command
    that has just appeared may be read before the row has placed it (a busy
    machine draws the next frame late), or be replaced while it is read, so
    the row is judged once its places hold still, and fails only when what it
    settles on is wrong."""
    deadline = time.monotonic() + CEILING
    parts, problems = None, ["the row was never read whole"]
    while True:
        try:
            again, found = row_problems(window, tr, commands)
        except Failure:
            raise
        except Exception as error:  # a node went away while it was read
            again, found = None, ["the row changed while it was read: %s" % error]
        settled = again is not None and parts is not None and [b for _, b, _ in again] == [b for _, b, _ in parts]
        parts, problems = again, found
        if (settled and not problems) or time.monotonic() > deadline:
            break
        time.sleep(0.3)
    if problems:
        raise Failure("%s: %s" % (phase, "; ".join(problems)))
    print("%s: %s" % (phase, ", ".join("%r at x=%d w=%d" % (n, b[0], b[2]) for n, b, _ in parts)))


def check_times(window, phase, tr, separator):
    """The elapsed and remaining time under the headline: spaces inside a
    figure do not break, so that a figure never goes onto two lines, and the
    elapsed seconds carry the language's decimal separator."""
    before, after = tr("耗时 %1s").split("%1")
    elapsed = re.compile(re.escape(before.replace(" ", NO_BREAK)) + r"\d+" + re.escape(separator) + r"\d"
                         + re.escape(after.replace(" ", NO_BREAK)))
    line = wait_for("the scan's times", lambda: next(
        (node.name for node in window.all(pyatspi.ROLE_LABEL) if before.strip() in (node.name or "")), None))
    remaining = line.split("·")[-1].strip()
    if not elapsed.search(line) or " " in remaining:
        raise Failure("%s: the times read %r" % (phase, line))
    print("%s: %r" % (phase, line))


def choose_source(window, tr, image):
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, tr("添加镜像")))
    choose_in_dialog(window, tr("文件名"), image, tr("打开"))
    name = os.path.basename(image)
    row = window.find(pyatspi.ROLE_LIST_ITEM, lambda shown: name in (shown or ""))
    wait_for("the image chosen", lambda: row.getState().contains(pyatspi.STATE_SELECTED))


def choose_mode(window, tr, mode):
    box_node = window.find(pyatspi.ROLE_COMBO_BOX, tr("扫描模式"))
    if box_node.description != tr(mode):
        press(box_node)
        press(window.find(pyatspi.ROLE_LIST_ITEM, tr(mode)))
        wait_for("the scan mode", lambda: box_node.description == tr(mode))


def flow(window, work, tr, separator, sparse, fat):
    press(window.find(pyatspi.ROLE_PAGE_TAB, tr("数据恢复")))
    choose_source(window, tr, sparse)
    choose_mode(window, tr, "深度扫描")
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, tr("开始扫描")))
    check_row(window, "running", tr, ["保存扫描状态", "暂停", "停止扫描"])
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, tr("暂停")))
    check_row(window, "paused", tr, ["保存扫描状态", "继续", "停止扫描"])
    check_times(window, "paused", tr, separator)
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, tr("继续")))
    check_row(window, "resumed", tr, ["保存扫描状态", "暂停", "停止扫描"])
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, tr("停止扫描")))
    check_row(window, "stopped", tr, ["保存扫描状态", "继续扫描", "重新选择"])

    press(window.find(pyatspi.ROLE_PUSH_BUTTON, tr("重新选择")))
    choose_source(window, tr, fat)
    choose_mode(window, tr, "快速扫描")
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, tr("开始扫描")))
    window.find(pyatspi.ROLE_PUSH_BUTTON, tr("重新选择"))
    check_row(window, "finished", tr, ["保存扫描状态", "重新选择"])

    state = os.path.join(work, "scan")
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, tr("保存扫描状态")))
    choose_in_dialog(window, tr("文件名"), state, tr("保存"))
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, tr("知道了")))
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, tr("重新选择")))
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, tr("加载扫描状态")))
    choose_in_dialog(window, tr("文件名"), state + ".vemscan", tr("打开"))
    window.find(pyatspi.ROLE_PUSH_BUTTON, tr("重新选择"))
    check_row(window, "loaded", tr, ["保存扫描状态", "重新选择"])


def main():
    vemtra, image = sys.argv[1:3]
    failures = 0
    for code in LANGUAGES:
        for size in SIZES:
            print("--- %s at %s ---" % (code, size or "the default size"))
            tr = catalogue(code)
            sources = {}

            def prepare(work, home):
                sources["sparse"] = os.path.join(work, "large.img")
                with open(sources["sparse"], "wb") as handle:
                    handle.truncate(SPARSE_BYTES)
                sources["fat"] = os.path.join(work, os.path.basename(image))
                shutil.copyfile(image, sources["fat"])

            def environment(work, home):
                locale = code + ".UTF-8"
                return {"LANG": locale, "LANGUAGE": code, "LC_ALL": locale}

            arguments = ["-qwindowgeometry", size] if size else []
            separator = DECIMAL_SEPARATOR[code]
            failures += session(vemtra,
                                lambda window, work: flow(window, work, tr, separator, sources["sparse"], sources["fat"]),
                                prepare, environment, arguments)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
