"""Checks the tables of error codes in the README and in the API reference
against the one list of error codes (include/talvor/error_list.h), so a
code cannot be added, renamed or described anew in one place only.

usage: check_error_tables.py SOURCE_DIR

  - README.md, "### Error codes": one row "| code | meaning |" per code of
    the list, in order, the meaning exactly the list's (the Python package
    gives the same meanings, made from the list);
  - docs/api.md, the table "| Code | Name | Meaning |": one row per code, in
    order, with the list's name (the reference words the meaning at more
    length, so that column is not compared).

Before reading the files, the script plants faults in copies of the texts
(a row missing, a meaning changed, a name changed, a code added to the list)
and fails unless it finds each, so a check that can no longer fail is
noticed.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'cmake'))
import error_list  # noqa: E402


def readme_rows(text):
    """The README's error table: [(code, meaning)] in order."""
    start = text.index('### Error codes')
    end = text.index('\n## ', start)
    return [(int(code), meaning)
            for code, meaning in re.findall(r'^\| (\d+) \| (.+?) \|$', text[start:end], re.M)]


def reference_rows(text):
    """The API reference's error table: [(code, name)] in order."""
    start = text.index('| Code | Name | Meaning |')
    end = text.index('\n\n', start)
    return [(int(code), name)
            for code, name in re.findall(r'^\| (\d+) \| `(\w+)` \| .+ \|$', text[start:end], re.M)]


def problems(entries, readme, reference):
    found = []
    want = [(e['code'], e['meaning']) for e in entries]
    have = readme_rows(readme)
    if have != want:
        found += ['README.md error table: %r, the list says %r' % (h, w)
                  for h, w in zip(have + [None] * len(want), want + [None] * len(have))
                  if h != w and (h or w)]
    want = [(e['code'], e['name']) for e in entries]
    have = reference_rows(reference)
    if have != want:
        found += ['docs/api.md error table: %r, the list says %r' % (h, w)
                  for h, w in zip(have + [None] * len(want), want + [None] * len(have))
                  if h != w and (h or w)]
    return found


def planted(list_text, readme, reference):
    """Each fault planted in a copy, with the texts it leaves."""
    row_19 = re.search(r'^\| 19 \| .*\n', readme, re.M).group(0)
    yield 'a README row missing', list_text, readme.replace(row_19, ''), reference
    yield 'a README meaning changed', list_text, readme.replace('| 14 | position below 1 |',
                                                                '| 14 | position under 1 |'), reference
    yield 'a reference name changed', list_text, readme, reference.replace(
        '`talvor_err_memory`', '`talvor_err_no_memory`')
    last = error_list.parse(list_text)[-1]['code']
    added = re.sub(r'\)\n\n#endif', ') \\\n  X(%d, talvor_err_new, "new", "new", "new")\n\n#endif' % (last + 1),
                   list_text, count=1)
    yield 'a code added to the list', added, readme, reference


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    root = sys.argv[1]

    def read(*path):
        with open(os.path.join(root, *path), encoding='utf-8') as f:
            return f.read()

    list_text = read('include', 'talvor', 'error_list.h')
    readme = read('README.md')
    reference = read('docs', 'api.md')
    for fault, planted_list, planted_readme, planted_reference in planted(list_text, readme, reference):
        if (planted_list, planted_readme, planted_reference) == (list_text, readme, reference):
            print('could not plant the fault "%s": the texts changed shape' % fault)
            return 1
        if not problems(error_list.parse(planted_list), planted_readme, planted_reference):
            print('the check missed a planted fault: ' + fault)
            return 1
    found = problems(error_list.parse(list_text), readme, reference)
    for problem in found:
        print(problem)
    if found:
        return 1
    print('%d codes: the README and docs/api.md agree with include/talvor/error_list.h'
          % len(error_list.parse(list_text)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
