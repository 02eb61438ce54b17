"""Checks the API reference (docs/api.md) against the functions the library
declares, so a function cannot be added without its entry, nor removed while
its entry stays.

usage: check_api_reference.py SOURCE_DIR [REFERENCE]

The functions are read from the sources, never listed here:
  - core/api_list.h, the one list of the C++ functions: Talvor<Name> for each
    TALVOR_API(...) entry, and TalvorAlt<Name>, the Windows DLL's buffer
    variant, for each that returns a text (as the DLL's export file is made);
  - include/talvor/talvor.h: every function declared TALVOR_EXPORT.

The reference must have
  - an entry for each: a heading "### name / Name" naming the functions of
    one operation, and no entry naming a function that does not exist;
  - a row in the table of spellings for each C function, each C++ function
    and each buffer variant, with every face's name for a C++ function
    (talvor_python_api.TalvorTotal, talvortotal, ...: the names SWIG gives
    the modules, see faces/*/*.i), and the C function that row names in the
    same entry as the C++ function. The Windows flat DLL's column names only
    functions that exist (a C++ function, a buffer variant, or a C function
    such as talvor_version).

Before reading REFERENCE (default SOURCE_DIR/docs/api.md), the script plants
faults in copies of the texts (an entry removed, a function added to each
header, an entry for a function that is gone, a wrong spelling) and fails
unless it finds each, so a check that can no longer fail is noticed.
"""

import os
import re
import sys

# The columns of the table of spellings, in order.
COLUMNS = ['C', 'C++', 'Python module', 'Python package', 'PHP', 'Perl', 'Java', 'C#',
           'Windows flat DLL']
SPELLINGS_HEADING = "## Each face's spelling"
NONE = '—'

# What each face calls the C++ function Talvor<Name> (column: spelling).
FACE_SPELLINGS = {
    'Python module': lambda f: 'talvor_python_api.' + f,
    'PHP': lambda f: f.lower(),
    'Perl': lambda f: 'talvor_perl_apic::' + f,
    'Java': lambda f: 'talvor_java_api.' + f,
    'C#': lambda f: 'talvor_csharp_api.' + f,
    'Windows flat DLL': lambda f: f,
}

C_KEYWORDS = {'void', 'int', 'char', 'const', 'unsigned', 'long', 'short', 'struct', 'extern'}


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    return re.sub(r'//[^\n]*', ' ', text)


def code_lines(text):
    """The text without comments and preprocessor lines."""
    lines = strip_comments(text).split('\n')
    return '\n'.join(line for line in lines if not line.lstrip().startswith('#'))


def read_api_list(text):
    """The C++ functions and buffer variants of core/api_list.h, or an error."""
    code = code_lines(text)
    entries = re.findall(r'\bTALVOR_API\s*\(\s*([^,()]+?)\s*,\s*([A-Za-z_]\w*)\s*,', code)
    if len(entries) != len(re.findall(r'\bTALVOR_API\b', code)):
        return None, None, 'core/api_list.h: a TALVOR_API entry could not be read'
    if not entries:
        return None, None, 'core/api_list.h: no TALVOR_API entries found'
    functions = ['Talvor' + name for _, name in entries]
    variants = ['TalvorAlt' + name for result, name in entries
                if re.sub(r'\s+', '', result) == 'char*']
    return functions, variants, None


def read_c_functions(text):
    """The functions talvor.h declares TALVOR_EXPORT, or an error."""
    code = code_lines(text)
    declarations = re.findall(r'\bTALVOR_EXPORT\b[^;{]*;', code, flags=re.S)
    functions = []
    for declaration in declarations:
        if '(' not in declaration:
            continue  # a variable
        match = re.match(r'TALVOR_EXPORT\b[^(]*?\b([A-Za-z_]\w*)\s*\(', declaration, flags=re.S)
        if not match or match.group(1) in C_KEYWORDS:
            return None, 'include/talvor/talvor.h: cannot read %r' % ' '.join(declaration.split())
        functions.append(match.group(1))
    if not functions:
        return None, 'include/talvor/talvor.h: no TALVOR_EXPORT functions found'
    return functions, None


def entry_headings(reference):
    """Each entry heading's function names, in order."""
    entries = []
    for line in reference.split('\n'):
        match = re.fullmatch(r'###\s+(\w+(?:\s*/\s*\w+)*)\s*', line)
        if match:
            entries.append([name.strip() for name in match.group(1).split('/')])
    return entries


def spelling_rows(reference):
    """The rows of the table of spellings as lists of cells, or an error."""
    start = reference.find('\n' + SPELLINGS_HEADING)
    if start < 0:
        return None, 'no section "%s"' % SPELLINGS_HEADING
    end = reference.find('\n## ', start + 1)
    section = reference[start:end if end >= 0 else len(reference)]
    rows = []
    lines = [line for line in section.split('\n') if line.startswith('|')]
    # The first line names the columns, the second underlines them.
    header = [c.strip() for c in lines[0].strip().split('|')[1:-1]] if lines else []
    if len(header) != len(COLUMNS) or not all(h.startswith(n) for h, n in zip(header, COLUMNS)):
        return None, 'the table of spellings must have the columns %s' % ', '.join(COLUMNS)
    for line in lines[2:]:
        cells = [c.strip() for c in re.split(r'(?<!\\)\|', line.strip())[1:-1]]
        if len(cells) != len(COLUMNS):
            return None, 'a row of the table of spellings has %d cells, not %d: %s' % (
                len(cells), len(COLUMNS), line)
        rows.append([cell[1:-1] if re.fullmatch(r'`[^`]*`', cell) else cell for cell in cells])
    if not rows:
        return None, 'the table of spellings has no rows'
    return rows, None


def check(api_list, talvor_h, reference):
    """The list of faults found; empty when the reference is complete."""
    cpp, variants, error = read_api_list(api_list)
    if error:
        return [error]
    c, error = read_c_functions(talvor_h)
    if error:
        return [error]
    faults = []
    known = set(cpp) | set(variants) | set(c)

    entries = entry_headings(reference)
    entry_of = {}
    for names in entries:
        for name in names:
            if name not in known:
                faults.append('docs/api.md has an entry for %s, which no longer exists' % name)
            elif name in entry_of:
                faults.append('docs/api.md has two entries for %s' % name)
            entry_of[name] = names
    for name in c + cpp + variants:
        if name not in entry_of:
            faults.append('%s has no entry in docs/api.md (a heading "### %s")' % (name, name))

    rows, error = spelling_rows(reference)
    if error:
        return faults + ['docs/api.md: ' + error]
    col = {name: i for i, name in enumerate(COLUMNS)}
    for row in rows:
        # The flat DLL exports the C++ functions, the buffer variants and
        # talvor_version, a C function.
        for column, names in (('C', c), ('C++', cpp), ('Windows flat DLL', cpp + variants + c)):
            cell = row[col[column]]
            if cell != NONE and cell not in names:
                faults.append('the table of spellings names %s (column %s), which no longer exists'
                              % (cell, column))

    def rows_with(column, name):
        return [row for row in rows if row[col[column]] == name]

    for name in c:
        if len(rows_with('C', name)) != 1:
            faults.append('%s needs one row in the table of spellings, not %d'
                          % (name, len(rows_with('C', name))))
    for name in variants:
        if len(rows_with('Windows flat DLL', name)) != 1:
            faults.append('%s needs one row in the table of spellings, not %d'
                          % (name, len(rows_with('Windows flat DLL', name))))
    for name in cpp:
        found = rows_with('C++', name)
        if len(found) != 1:
            faults.append('%s needs one row in the table of spellings, not %d' % (name, len(found)))
            continue
        row = found[0]
        for column, spelling in FACE_SPELLINGS.items():
            if row[col[column]] != spelling(name):
                faults.append('%s: the %s spelling is %s, not %s'
                              % (name, column, spelling(name), row[col[column]]))
        c_name = row[col['C']]
        if c_name != NONE and c_name in entry_of and entry_of.get(name) is not entry_of[c_name]:
            faults.append('%s and %s share a row of the table but not an entry' % (name, c_name))
    return faults


def self_check(api_list, talvor_h, reference):
    """Plants one fault at a time in copies of the texts. Returns what went
    unnoticed, and how many faults were planted."""
    entries = entry_headings(reference)
    cpp, _, error = read_api_list(api_list)
    if error or not entries:
        return [error or 'docs/api.md has no entries to remove one of'], 0
    first = entries[0]
    lines = reference.split('\n')
    first_heading = next(i for i, line in enumerate(lines)
                         if line.startswith('### ') and
                         [n.strip() for n in line[4:].split('/')] == first)
    without_first = '\n'.join(lines[:first_heading] + lines[first_heading + 1:])
    # The PHP spelling of the first C++ function, spelt wrongly.
    php = '`%s`' % cpp[0].lower()
    row = next((i for i, line in enumerate(lines) if line.startswith('|') and php in line), None)
    if row is None:
        return ['docs/api.md: no row with %s to misspell' % php], 0
    misspelt = list(lines)
    misspelt[row] = misspelt[row].replace(php, php[:-1] + '_x`')
    planted = [
        ('the entry of %s removed' % ' / '.join(first),
         api_list, talvor_h, without_first,
         [r'^%s has no entry' % re.escape(name) for name in first]),
        ('a C function added to talvor.h',
         api_list, talvor_h + '\nTALVOR_EXPORT int talvor_conn_planted_count(talvor_conn *c, int handle);\n',
         reference,
         [r'^talvor_conn_planted_count has no entry', r'^talvor_conn_planted_count needs one row']),
        ('a function returning a text added to the list',
         api_list + '\nTALVOR_API(char *, GetLabel, (int handle), (handle))\n', talvor_h, reference,
         [r'^TalvorGetLabel has no entry', r'^TalvorAltGetLabel has no entry',
          r'^TalvorGetLabel needs one row']),
        ('an entry for a function that is gone',
         api_list, talvor_h, reference + '\n### talvor_gone / TalvorGone\n',
         [r'^docs/api\.md has an entry for talvor_gone,', r'entry for TalvorGone,']),
        ('a wrong PHP spelling',
         api_list, talvor_h, '\n'.join(misspelt),
         [r'^%s: the PHP spelling is %s, not %s_x$' % (cpp[0], cpp[0].lower(), cpp[0].lower())]),
    ]
    missed = []
    for what, planted_list, planted_h, planted_ref, expected in planted:
        faults = check(planted_list, planted_h, planted_ref)
        for pattern in expected:
            if not any(re.search(pattern, fault) for fault in faults):
                missed.append('%s: no fault matching %r among %r' % (what, pattern, faults))
    return missed, len(planted)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    root = sys.argv[1]
    reference_path = sys.argv[2] if len(sys.argv) == 3 else os.path.join(root, 'docs', 'api.md')

    def read(path):
        with open(path, encoding='utf-8') as f:
            return f.read()

    api_list = read(os.path.join(root, 'core', 'api_list.h'))
    talvor_h = read(os.path.join(root, 'include', 'talvor', 'talvor.h'))
    # The planted faults go into the project's own reference, which holds
    # every section they need.
    missed, planted = self_check(api_list, talvor_h, read(os.path.join(root, 'docs', 'api.md')))
    if missed:
        sys.exit('the check missed a planted fault:\n' + '\n'.join(missed))

    faults = check(api_list, talvor_h, read(reference_path))
    if faults:
        sys.exit('\n'.join(faults))
    cpp, variants, _ = read_api_list(api_list)
    c, _ = read_c_functions(talvor_h)
    print('%s: %d C functions, %d C++ functions and %d buffer variants, each with its entry '
          'and its row; %d planted faults found' % (reference_path, len(c), len(cpp),
                                                    len(variants), planted))


if __name__ == '__main__':
    main()
