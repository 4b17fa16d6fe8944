#!/usr/bin/python3
"""Every interface language at the default and at the minimum window size, on
the machine's own data and on the review fixtures: no figure, button command
or placeholder cut, no text or item outside its parent, no text in another language than the
one chosen. The walks and their checks are those of the language sweep
(scripts/review_walks.py).

  review-cut-texts.py VEMTRA [LANGUAGE...]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import review_walks  # noqa: E402

if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(review_walks.check(sys.argv[1], sys.argv[2:] or review_walks.LANGUAGES))
