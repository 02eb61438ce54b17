"""Reads the one list of error codes (include/talvor/error_list.h).

As a program it writes the Python package's table of meanings:

    error_list.py ERROR_LIST_H OUTPUT_PY

As a module, read(path) gives the entries in order, each a dict with code,
name, text, meaning and words (see the header for what each is). The entries
may be spread over lines and their texts split into adjacent literals.
"""

import re
import sys

_LITERALS = r'((?:\s*"(?:[^"\\\n]|\\.)*")+)'
_ENTRY = re.compile(r'X\(\s*(\d+)\s*,\s*(\w+)\s*,' + _LITERALS + r'\s*,' + _LITERALS + r'\s*,' +
                    _LITERALS + r'\s*\)')
FIELDS = ('text', 'meaning', 'words')


def _decode(literals):
    """The text of one or more adjacent C string literals (only \\" and \\\\
    are escaped in the list)."""
    parts = re.findall(r'"((?:[^"\\\n]|\\.)*)"', literals)
    return ''.join(re.sub(r'\\(.)', r'\1', part) for part in parts)


def parse(source):
    """The entries of the list in source (the header's text); raises
    ValueError when the list is missing or its codes do not run 0, 1, 2..."""
    source = re.sub(r'/\*.*?\*/', ' ', source, flags=re.S)
    start = source.find('#define TALVOR_ERROR_LIST(X)')
    if start < 0:
        raise ValueError('no #define TALVOR_ERROR_LIST(X)')
    body = []
    for line in source[start:].split('\n'):
        body.append(line.rstrip().rstrip('\\'))
        if not line.rstrip().endswith('\\'):
            break
    body = '\n'.join(body)[len('#define TALVOR_ERROR_LIST(X)'):]
    entries = [dict(code=int(m.group(1)), name=m.group(2),
                    **{field: _decode(m.group(3 + i)) for i, field in enumerate(FIELDS)})
               for m in _ENTRY.finditer(body)]
    leftover = _ENTRY.sub('', body).strip()
    if leftover:
        raise ValueError('not an entry of the list: ' + leftover[:80])
    for index, entry in enumerate(entries):
        if entry['code'] != index:
            raise ValueError('code %d listed where %d belongs' % (entry['code'], index))
    if not entries:
        raise ValueError('the list is empty')
    return entries


def read(path):
    with open(path, encoding='utf-8') as f:
        return parse(f.read())


def python_module(entries):
    lines = ['"""Made from include/talvor/error_list.h when the module is built."""', '',
             '#: What each of the library\'s error codes means.', 'MEANINGS = {']
    lines += ['    %d: %r,' % (e['code'], e['meaning']) for e in entries]
    lines += ['}', '']
    lines += ['%s = %d' % (e['name'], e['code']) for e in entries]
    return '\n'.join(lines) + '\n'


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    try:
        entries = read(sys.argv[1])
    except ValueError as e:
        print('%s: %s' % (sys.argv[1], e), file=sys.stderr)
        return 1
    with open(sys.argv[2], 'w', encoding='utf-8') as f:
        f.write(python_module(entries))
    return 0


if __name__ == '__main__':
    sys.exit(main())
