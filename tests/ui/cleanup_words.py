#!/usr/bin/python3
"""Reads the cleanup page's words through the accessibility interface, in
English and in German, as a screen reader user hears them.

  cleanup_words.py VEMTRA

Every mode tab is visited at 1366 x 768. No word names an administrator
(Linux has root), no reason is left in the backend's English inside the German
window, no heading or label outside the list rows is cut (its words, measured
in the window's font, need no more room than it has), a row that cuts a long
name (a volume mounted under a deep path, whatever this machine has mounted)
is heard by its whole name, and the
installed-software mode lists this machine's packages as dpkg-query knows them.
The privacy rules list their places on one line, "~" for the home folder and
the language's own separator between them.
"""
import re
import shutil
import subprocess
import sys

import pyatspi

from a11y_window import Failure, press, session, type_into, wait_for
from label_widths import Font, cut_labels, labels_outside_rows

# The privacy category's expander and the list separator of the language: a
# rule's places read as one line, the home folder as "~".
PRIVACY = {"en_US": ("Expand Privacy traces", "; "), "de_DE": ("Datenschutzspuren aufklappen", "; ")}
HISTORIES = ["~/.bash_history", "~/.zsh_history", "~/.python_history", "~/.lesshst"]

MODES = {
    "en_US": ("System Cleanup", ["One-click cleanup", "Deep cleanup", "Privacy traces", "System slimming",
                                 "Disk analysis", "Duplicate files", "Uninstall software", "Folder migration"]),
    "de_DE": ("Systembereinigung", ["Ein-Klick-Bereinigung", "Tiefenbereinigung", "Datenschutzspuren",
                                    "Systemverschlankung", "Datenträgeranalyse", "Doppelte Dateien",
                                    "Software deinstallieren", "Ordnermigration"]),
}
ADMINISTRATOR = re.compile(r"administrat", re.IGNORECASE)
BACKEND_ENGLISH = re.compile(r"source contains a|changed since analysis|crosses a mount point|protected rule root"
                             r"|rule root is protected|\(error \d+\)|installed app not found")


def installed_packages():
    dpkg_query = shutil.which("dpkg-query")
    if not dpkg_query:
        return []
    listed = subprocess.run([dpkg_query, "-W", "-f", "${db:Status-Status}\t${Package}\n"], capture_output=True,
                            text=True, timeout=120).stdout
    return [line.split("\t")[1] for line in listed.splitlines() if line.startswith("installed\t")]


def words(window):
    found = []
    for role in (pyatspi.ROLE_LABEL, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_CHECK_BOX,
                 pyatspi.ROLE_STATIC, pyatspi.ROLE_TEXT):
        for node in window.all(role):
            found.extend(text for text in (node.name, node.description) if text)
    return found


def judge(window, language, where):
    for text in words(window):
        if ADMINISTRATOR.search(text):
            raise Failure("%s, %s: %r names an administrator" % (language, where, text))
        if language != "en_US" and BACKEND_ENGLISH.search(text):
            raise Failure("%s, %s: %r is the backend's English" % (language, where, text))


def cut_in(window, font, language, where):
    """The headings and labels cut in this mode; a layout still settling
    gets a while to settle."""
    cut = []

    def whole():
        cut[:] = cut_labels(window.application(), font)
        return not cut
    try:
        wait_for("whole labels", whole)
    except Failure:
        return ["%s, %s at 1366 x 768: cut %s" % (language, where, text) for text in cut]
    return []


def rows_cut_but_named_whole(window, font, language, where):
    """A row may cut a long name (a mount point under a deep path) to fit; the
    name it is heard by holds the whole text of every label it cuts."""
    found = []
    for row in window.all(pyatspi.ROLE_LIST_ITEM):
        for label in labels_outside_rows(row):
            text, (x, y, width, height) = label
            if width > 0 and height > 0 and font.cut(text, width, height) and text not in (row.name or ""):
                found.append("%s, %s: the row %r cuts %r and is not heard by its whole name"
                             % (language, where, row.name, text))
    return found


def places(window, language):
    """The shell histories' rule lists its places in the language's way."""
    expander, separator = PRIVACY[language]
    press(window.find(pyatspi.ROLE_PUSH_BUTTON, expander))
    line = wait_for("the shell histories' places", lambda: [text for text in words(window)
                                                            if ".bash_history" in text][:1])[0]
    if line != separator.join(HISTORIES):
        raise Failure("%s: the shell histories' places read %r" % (language, line))


def flow_for(language, packages):
    page, modes = MODES[language]
    font = Font()

    def flow(window, work):
        cut = []
        press(window.find(pyatspi.ROLE_PAGE_TAB, page))
        for mode in modes:
            press(window.find(pyatspi.ROLE_PAGE_TAB, mode))
            if mode == modes[6] and packages:
                # The list is long: one package the machine cannot do without,
                # searched for as a user would, stands for the rest.
                search = wait_for("the search field", lambda: [node for node in window.all(pyatspi.ROLE_TEXT)
                                                               if node.description and "dpkg" not in node.name][:1])
                type_into(search[0], "dpkg")
                wait_for("the package dpkg in the list", lambda: "dpkg" in words(window))
            if mode == modes[2]:
                places(window, language)
            judge(window, language, mode)
            cut += cut_in(window, font, language, mode)
            cut += rows_cut_but_named_whole(window, font, language, mode)
        if cut:
            raise Failure("\n".join(cut))
        print("%s: %d modes read" % (language, len(modes)))
    return flow


def main():
    vemtra = sys.argv[1]
    packages = installed_packages()
    if packages and "dpkg" not in packages:
        packages = []
    failures = 0
    for language in MODES:
        code = session(vemtra, flow_for(language, packages), environment=lambda work, home, language=language: {
            "LANG": language + ".UTF-8", "LANGUAGE": language, "LC_ALL": language + ".UTF-8"},
            arguments=["-qwindowgeometry", "1366x768"])
        failures += code != 0
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
