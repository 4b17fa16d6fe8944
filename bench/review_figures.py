#!/usr/bin/python3
"""One line of a review-mode benchmark's figures beside their goals.

  review_figures.py LABEL EXIT_CODE FIGURES.json FIELD...

A FIELD is KEY, KEY=GOAL (a figure with its goal, as text) or ?KEY (a yes/no
figure whose goal is true). A figure the file lacks reads "missing".
"""
import json
import sys

label, code, path, fields = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
try:
    with open(path, encoding="utf-8") as handle:
        figures = json.load(handle)
except (OSError, ValueError):
    figures = {}


def shown(field):
    if field.startswith("?"):
        key = field[1:]
        return f"{key}={str(figures.get(key, 'missing')).lower()} (goal true)"
    key, _, goal = field.partition("=")
    value = figures.get(key, "missing")
    if isinstance(value, float):
        value = f"{value:.2f}"
    return f"{key}={value}" + (f" (goal {goal})" if goal else "")


print(f"{label}: exit {code} (goal 0) " + " ".join(shown(field) for field in fields))
