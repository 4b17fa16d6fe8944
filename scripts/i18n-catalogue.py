#!/usr/bin/python3
"""Keeps the nine catalogues in i18n/ in step with the program's texts.

  i18n-catalogue.py missing [CODE...]   list the source texts a catalogue lacks
                                        (every translate("Vemtra"|"Recovery", ...)
                                        and QT_TRANSLATE_NOOP("Vemtra", ...)
                                        literal in app/, recovery/ and system_info/, also through
                                        one-line helpers such as trVemtra, and
                                        every qsTr(...) and QT_TR_NOOP(...)
                                        literal in qml/), and
                                        translations whose placeholders differ
                                        from their key's, counts (%n) without the
                                        plural forms their language needs, and
                                        texts glued from pieces: a translated
                                        text joined with + to another text, or a
                                        key that is only placeholders and
                                        punctuation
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
DIRECT = re.compile(r'\b(?:translate|QT_TRANSLATE_NOOP)\(\s*"(?:Vemtra|Recovery)"\s*,' + LITERALS)
# A one-line helper that passes its argument on to translate() in one of the
# two contexts, such as trVemtra(const char*) or a file's own tr(const char*):
# its calls with literals are program texts too. A helper defined in a header
# counts everywhere, one defined in a source file only in that file.
WRAPPER = re.compile(r'(\w+)\s*\(\s*const\s+char\s*\*\s*(\w+)\s*\)\s*\{\s*return\s+'
                     r'(?:QCoreApplication::)?translate\(\s*"(?:Vemtra|Recovery)"\s*,\s*\2\s*\)')
PLACEHOLDER = re.compile(r'%L?([1-9][0-9]?|n)')
# Plural categories (CLDR) each language's counts fall into: a key holding %n
# has, in these languages, one text per category ({"one": ..., "other": ...});
# the others take one text for every count.
PLURAL_FORMS = {
    'en_US': ['one', 'other'], 'de_DE': ['one', 'other'],
    'fr_FR': ['one', 'many', 'other'], 'it_IT': ['one', 'many', 'other'], 'es_ES': ['one', 'many', 'other'],
}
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
    return sorted(set(PLACEHOLDER.findall(text)))


def forms_of(value):
    if isinstance(value, str):
        return [value]
    if isinstance(value, dict):
        return list(value.values())
    return [None]


def plural_problem(code, key, value):
    """Why a catalogue value does not fit its key, or None."""
    if isinstance(value, dict):
        if '%n' not in key:
            return 'plural forms for a key without %n'
        wanted = PLURAL_FORMS.get(code, ['other'])
        if sorted(value) != sorted(wanted):
            return 'plural forms ' + ','.join(sorted(value)) + ' instead of ' + ','.join(wanted)
    elif not isinstance(value, str):
        return 'not a text'
    elif '%n' in key and code in PLURAL_FORMS:
        return 'a count without plural forms'
    if any(not isinstance(form, str) or placeholders(form) != placeholders(key) for form in forms_of(value)):
        return 'placeholders'
    return None


def call_end(code, start):
    """Index after the call whose '(' is at code[start - 1], and after any .arg() chain."""
    depth, i, quote = 1, start, None
    while i < len(code) and depth:
        c = code[i]
        if quote:
            if c == '\\':
                i += 1
            elif c == quote:
                quote = None
        elif c in '"\'':
            quote = c
        elif c == '(':
            depth += 1
        elif c == ')':
            depth -= 1
        i += 1
    chained = re.match(r'\s*\.arg\(', code[i:])
    return call_end(code, i + chained.end()) if chained else i


def translation_calls(path, code, shared):
    """Regular expressions of the calls in one file that translate a literal."""
    if path.endswith(('.qml', '.js')):
        return [QML_TEXT]
    names = set(shared)
    if path.endswith('.cpp'):
        names |= {m.group(1) for m in WRAPPER.finditer(code)}
    return [DIRECT] + ([wrapper_call(names)] if names else [])


def glued_texts():
    """(file:line, excerpt) of every translated text joined to another with + or +=."""
    sources = read_sources()
    shared = {m.group(1) for path, code in sources.items() if path.endswith('.h') for m in WRAPPER.finditer(code)}
    found = set()
    for path, code in sources.items():
        for call in translation_calls(path, code, shared):
            for m in call.finditer(code):
                before = code[:m.start()].rstrip()
                end = call_end(code, code.index('(', m.start()) + 1)
                after = code[end:].lstrip()
                joined = before.endswith(('+', '+=')) and not before.endswith('++')
                joined = joined or after.startswith('+') and not after.startswith('++')
                # A whole block (a paragraph of markup, a section after blank
                # lines) may be appended to a document.
                block = join_literals(m.group(1)).startswith(('<', '\n'))
                if joined and not block:
                    line = code.count('\n', 0, m.start()) + 1
                    excerpt = ' '.join(code[m.start():end].split())[:80]
                    found.add((f'{os.path.relpath(path, SOURCE_ROOT)}:{line}', excerpt))
    return sorted(found)


def pieces_only(text):
    """A piece of a text: only placeholders and punctuation, or a head or tail
    that waits for more ("保存位置：", "选择 ", " 检测到…")."""
    rest = PLACEHOLDER.sub('', text)
    if PLACEHOLDER.search(text) and not any(c.isalpha() for c in rest):
        return True
    return text != text.strip(' ') or text.rstrip().endswith(('：', ':', '·', '（', '('))


def problems(codes):
    texts = source_texts()
    found = {}
    for code in codes:
        catalogue = load(code)
        lacking = sorted(t for t in texts if t not in catalogue)
        mismatched = sorted((k, why) for k, v in catalogue.items() for why in [plural_problem(code, k, v)] if why)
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
            catalogue.update({k: v for k, v in new.items() if isinstance(v, (str, dict)) and v})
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
        for text, why in mismatched:
            bad = True
            print(f'{code}\t{why}\t{json.dumps(text, ensure_ascii=False)}')
    for where, excerpt in glued_texts():
        bad = True
        print(f'glued\t{where}\t{excerpt}')
    for text in sorted(t for t in source_texts() if pieces_only(t)):
        bad = True
        print(f'pieces\t{json.dumps(text, ensure_ascii=False)}')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
