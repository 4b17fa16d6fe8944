#!/usr/bin/python3
"""Keeps the nine catalogues in i18n/ in step with the program's texts.

  i18n-catalogue.py missing [CODE...]   list the source texts a catalogue lacks
                                        (every translate("Vemtra"|"Recovery", ...)
                                        literal in app/, recovery/ and system_info/, also through
                                        one-line helpers such as trVemtra, and
                                        every qsTr(...) and QT_TR_NOOP(...)
                                        literal in qml/), and
                                        translations whose placeholders differ
                                        from their key's
  i18n-catalogue.py template            print a JSON skeleton of what is missing,
                                        {code: {source: ""}}, to fill in
  i18n-catalogue.py merge FILE          merge {code: {source: translation}} from FILE
                                        into the catalogues (zh_CN maps each text
                                        to itself when FILE leaves it out)

  --sources DIR (before the command) reads the program's texts from another
  checkout, e.g. the branch about to be merged.

Exit status of `missing`: 0 when nothing is missing, 1 otherwise.
"""
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CODES = ["zh_CN", "zh_TW", "ja_JP", "ko_KR", "en_US", "fr_FR", "de_DE", "it_IT", "es_ES"]
SOURCE_FOLDERS = ["app", "recovery", "system_info", "qml"]

STRING = r'"(?:[^"\\]|\\.)*"'
LITERALS = r'((?:\s*' + STRING + r')+)'
QML_TEXT = re.compile(r'\b(?:qsTr|QT_TR_NOOP)\(' + LITERALS)
DIRECT = re.compile(r'\btranslate\(\s*"(?:Vemtra|Recovery)"\s*,' + LITERALS)
# A one-line helper that passes its argument on to translate() in one of the
# two contexts, such as trVemtra(const char*) or a file's own tr(const char*):
# its calls with literals are program texts too. A helper defined in a header
# counts everywhere, one defined in a source file only in that file.
WRAPPER = re.compile(r'(\w+)\s*\(\s*const\s+char\s*\*\s*(\w+)\s*\)\s*\{\s*return\s+'
                     r'(?:QCoreApplication::)?translate\(\s*"(?:Vemtra|Recovery)"\s*,\s*\2\s*\)')
PLACEHOLDER = re.compile(r'%L?([1-9][0-9]?)')
ESCAPES = {'n': '\n', 't': '\t', 'r': '\r', '"': '"', "'": "'", '\\': '\\', '?': '?', '0': '\0'}


def unescape(literal):
    out, i = [], 0
    while i < len(literal):
        c = literal[i]
        if c == '\\' and i + 1 < len(literal):
            out.append(ESCAPES.get(literal[i + 1], literal[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def join_literals(text):
    return ''.join(unescape(m.group(0)[1:-1]) for m in re.finditer(STRING, text))


SOURCE_ROOT = ROOT


def read_sources():
    sources = {}
    for folder in SOURCE_FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(SOURCE_ROOT, folder)):
            for name in files:
                if name.endswith(('.cpp', '.h', '.qml', '.js')):
                    path = os.path.join(dirpath, name)
                    with open(path, encoding='utf-8') as f:
                        sources[path] = f.read()
    return sources


def wrapper_call(names):
    return re.compile(r'(?<![\w:.>])(?:' + '|'.join(map(re.escape, sorted(names))) + r')\(' + LITERALS)


def source_texts():
    sources = read_sources()
    shared = {m.group(1) for path, code in sources.items() if path.endswith('.h') for m in WRAPPER.finditer(code)}
    texts = set()
    for path, code in sources.items():
        if path.endswith(('.qml', '.js')):
            texts.update(join_literals(m.group(1)) for m in QML_TEXT.finditer(code))
            continue
        names = set(shared)
        if path.endswith('.cpp'):
            names |= {m.group(1) for m in WRAPPER.finditer(code)}
        calls = [DIRECT] + ([wrapper_call(names)] if names else [])
        for call in calls:
            for m in call.finditer(code):
                texts.add(join_literals(m.group(1)))
    return texts


def catalogue_path(code):
    return os.path.join(ROOT, 'i18n', code + '.json')


def load(code):
    path = catalogue_path(code)
    if not os.path.exists(path):
        return {}
    with open(path, encoding='utf-8') as f:
        return json.load(f)


def save(code, catalogue):
    with open(catalogue_path(code), 'w', encoding='utf-8') as f:
        json.dump(dict(sorted(catalogue.items())), f, ensure_ascii=False, indent=1)
        f.write('\n')


def placeholders(text):
    return sorted(set(int(n) for n in PLACEHOLDER.findall(text)))


def problems(codes):
    texts = source_texts()
    found = {}
    for code in codes:
        catalogue = load(code)
        lacking = sorted(t for t in texts if t not in catalogue)
        mismatched = sorted(k for k, v in catalogue.items()
                            if not isinstance(v, str) or placeholders(k) != placeholders(v))
        found[code] = (lacking, mismatched)
    return found


def main(argv):
    global SOURCE_ROOT
    if len(argv) > 2 and argv[1] == '--sources':
        SOURCE_ROOT = os.path.abspath(argv[2])
        argv = argv[:1] + argv[3:]
    if len(argv) < 2 or argv[1] not in ('missing', 'template', 'merge'):
        print(__doc__, file=sys.stderr)
        return 2
    command = argv[1]
    if command == 'merge':
        with open(argv[2], encoding='utf-8') as f:
            additions = json.load(f)
        for code in CODES:
            catalogue = load(code)
            new = additions.get(code, {})
            if code == 'zh_CN':
                for other in additions.values():
                    for key in other:
                        new.setdefault(key, key)
            catalogue.update({k: v for k, v in new.items() if isinstance(v, str) and v})
            save(code, catalogue)
        return 0
    codes = argv[2:] or CODES
    found = problems(codes)
    if command == 'template':
        print(json.dumps({code: {t: '' for t in lacking} for code, (lacking, _) in found.items() if lacking},
                         ensure_ascii=False, indent=1))
        return 0
    bad = False
    for code, (lacking, mismatched) in found.items():
        for text in lacking:
            bad = True
            print(f'{code}\tmissing\t{json.dumps(text, ensure_ascii=False)}')
        for text in mismatched:
            bad = True
            print(f'{code}\tplaceholders\t{json.dumps(text, ensure_ascii=False)}')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
