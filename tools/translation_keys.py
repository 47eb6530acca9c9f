#!/usr/bin/env python3
"""Lists the keys the front end passes to translation, one a line, sorted: the key, a tab and
"plain" (passed as it stands) or "filled" (its `{}` stand for values put in at run time).

    translation_keys.py OUT SRC_DIR

A key is a text literal given to a translating call (`translate`, the files' own `tr`/`tr_`/
`ttr`/`ftr`/`translated` helpers, `ui::tr`, the settings rows `_Button`/`_CheckRow`, the title
and text of `msgBox`), either side of a `?:` choice. A key built around a value
("Continue with {" + name + "}") is listed as its template, the value written `{}`: the core
fills such a key from the braces. A literal built of other values ("length>=" + n) is not a key
of its own and is left out. Literals named like keys ("..._tip", "...-title") count wherever
they stand, since tables hand them to translation later.
"""
import pathlib
import re
import sys

# Callee name -> indexes of the arguments it translates.
CALLEES = {
    'translate': (0,), 'tr': (0,), 'tr_': (0,), 'ttr': (0,), 'ftr': (0,), 'translated': (0,),
    '_Button': (0,), '_CheckRow': (0,), 'msgBox': (2, 3),
}
CALL = re.compile(r'(?<![\w.>])(?:ui::)?(' + '|'.join(map(re.escape, CALLEES)) + r')\s*\(')
LITERAL = re.compile(r'(?:QStringLiteral|QLatin1String|QString::fromLatin1|QString::fromUtf8|u8?)?\s*\(?\s*"((?:[^"\\]|\\.)*)"\s*\)?')
KEY_NAMED = re.compile(r'"([a-z0-9]+(?:[_-][a-z0-9{}]+)*[_-](?:tip|title|hint|desc|label|warning|notice))"')


def unescape(s):
    return s.encode('utf-8').decode('unicode_escape').encode('latin-1').decode('utf-8')


def strip_comments(text):
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            i = n if j < 0 else j + 2
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def arguments(text, start):
    """The top-level arguments of the call whose '(' is at text[start - 1]."""
    depth, args, cur, i = 0, [], [], start
    while i < len(text):
        c = text[i]
        if c in '"\'':
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            cur.append(text[i:j + 1])
            i = j + 1
            continue
        if c in '([{':
            depth += 1
        elif c in ')]}':
            if depth == 0:
                args.append(''.join(cur))
                return args
            depth -= 1
        elif c == ',' and depth == 0:
            args.append(''.join(cur))
            cur = []
            i += 1
            continue
        cur.append(c)
        i += 1
    return args


def split_top(expr, sep):
    depth, parts, cur, i = 0, [], [], 0
    while i < len(expr):
        c = expr[i]
        if c in '"\'':
            j = i + 1
            while j < len(expr) and expr[j] != c:
                j += 2 if expr[j] == '\\' else 1
            cur.append(expr[i:j + 1])
            i = j + 1
            continue
        if c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        if depth == 0 and c in sep:
            parts.append(''.join(cur))
            cur = []
        else:
            cur.append(c)
        i += 1
    parts.append(''.join(cur))
    return parts


CHAR = re.compile(r"(?:QLatin1Char|QChar)\s*\(\s*'(.)'\s*\)")


def whole_literal(piece):
    m = LITERAL.fullmatch(piece.strip())
    if m:
        return unescape(m.group(1))
    m = CHAR.fullmatch(piece.strip())
    return m.group(1) if m else None


def keys_of(arg):
    keys = []
    for choice in split_top(arg, '?:'):
        terms = split_top(choice, '+')
        lits = [whole_literal(t) for t in terms]
        if len(terms) == 1:
            if lits[0]:
                keys.append((lits[0], 'plain'))
            continue
        # A template: literals around values, each value inside braces.
        key, ok = '', True
        for lit in lits:
            if lit is None:
                if not key.endswith('{'):
                    ok = False
                    break
                key += '}'
            else:
                key += lit[1:] if key.endswith('}') and lit.startswith('}') else lit
        if ok and '{}' in key:
            keys.append((key, 'filled'))
    return keys


def main():
    out, src = sys.argv[1], pathlib.Path(sys.argv[2])
    found = set()
    for path in sorted(list(src.rglob('*.cpp')) + list(src.rglob('*.h'))):
        text = strip_comments(path.read_text(encoding='utf-8'))
        for m in CALL.finditer(text):
            args = arguments(text, m.end())
            for idx in CALLEES[m.group(1)]:
                if idx < len(args):
                    found.update(keys_of(args[idx]))
        found.update((unescape(k), 'plain') for k in KEY_NAMED.findall(text))
    found = sorted(k for k in found if k[0].strip())
    data = ''.join(k.replace('\n', '\\n') + '\t' + kind + '\n' for k, kind in found)
    pathlib.Path(out).parent.mkdir(parents=True, exist_ok=True)
    pathlib.Path(out).write_text(data, encoding='utf-8')


if __name__ == '__main__':
    main()
