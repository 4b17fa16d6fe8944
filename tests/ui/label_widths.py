"""Whether a label's words fit the room the window gives it, read through the
accessibility interface: the words are measured in the font the window draws
Latin text with, at the size the label's height tells, as Qt lays them out.
"""
import math
import subprocess

import pyatspi
from fontTools.ttLib import TTFont

from a11y_window import extents

# The window asks for "Segoe UI", which stands for this family on Linux.
FAMILY = "DejaVu Sans"
# The pixel sizes the window's labels use; texts that wrap are body texts.
SIZES = (10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 25, 27, 32)
WRAPPED_SIZES = range(11, 17)
SLACK = 1.5  # px: Qt's hinted advances round a little either way
# Containers whose rows may stay short and show their whole text in a tool tip.
ROWS = {pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE,
        pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TOOL_TIP}
LABELS = {pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC, pyatspi.ROLE_HEADING}
# Controls whose text item is laid out with the control's own padding and wraps.
CONTROLS = {pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON,
            pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_PAGE_TAB}


class Font:
    def __init__(self, family=FAMILY):
        path = subprocess.run(["fc-match", "-f", "%{file}", family], capture_output=True, text=True,
                              check=True).stdout
        font = TTFont(path)
        self.units = font["head"].unitsPerEm
        self.line = (font["hhea"].ascent - font["hhea"].descent) / self.units
        self.advances = {code: font["hmtx"][glyph][0] for code, glyph in font.getBestCmap().items()}
        self.missing = font["hmtx"][".notdef"][0]

    def width(self, text, pixels):
        return sum(self.advances.get(ord(c), self.missing) for c in text) * pixels / self.units

    def readings(self, height):
        """(pixel size, lines) pairs a label of this height may be drawn with."""
        found = []
        for pixels in SIZES:
            line = math.ceil(pixels * self.line)
            lines = round(height / line)
            # Wrapped lines are laid out at the unrounded line height.
            if lines > 1 and pixels not in WRAPPED_SIZES:
                continue
            if lines >= 1 and abs(lines * line - height) <= lines - 1:
                found.append((pixels, lines))
        return found

    def cut(self, text, width, height):
        """Why the text cannot stand whole in width x height, or None. Of the
        sizes the height allows, the one that needs least room is judged."""
        reasons = []
        for pixels, lines in self.readings(height):
            if lines == 1:
                needed = self.width(text, pixels)
                if needed <= width + SLACK:
                    return None
                reasons.append("needs %d px at %d px" % (needed, pixels))
                continue
            # Wrapped: every word must fit a line, and the lines the words.
            word = max(text.split(), key=lambda w: self.width(w, pixels), default="")
            if self.width(word, pixels) > width + SLACK:
                reasons.append("its word %r is wider than %d px at %d px" % (word, width, pixels))
            elif self.width(text, pixels) > lines * (width + SLACK):
                reasons.append("needs more than %d lines at %d px" % (lines, pixels))
            else:
                return None
        return reasons[0] if reasons else None


def labels_outside_rows(node, in_rows=False, depth=0):
    """(label, its box) for every showing heading and label, but those inside
    list rows, which may show their whole text in a tool tip, and a control's
    own text."""
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
            role = child.getRole()
            if not child.getState().contains(pyatspi.STATE_SHOWING):
                continue
        except Exception:
            continue
        rows = in_rows or role in ROWS or role in CONTROLS
        if role in LABELS and not rows and child.name:
            e = extents(child)
            yield child.name, (e.x, e.y, e.width, e.height)
        if depth < 60:
            yield from labels_outside_rows(child, rows, depth + 1)


def cut_labels(application, font):
    """One line for each heading or label outside list rows that is cut."""
    found = []
    for text, (x, y, width, height) in labels_outside_rows(application):
        if width <= 0 or height <= 0:
            continue
        why = font.cut(text, width, height)
        if why:
            found.append("%r (%d x %d at %d,%d) %s" % (text, width, height, x, y, why))
    return found
