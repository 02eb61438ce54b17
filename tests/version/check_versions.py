#!/usr/bin/env python3
"""Checks that everything the build made reports the version written in
include/talvor/version.h, and nothing else.

usage: check_versions.py VERSION_HEADER KIND=PATH...

The header's three numbers are read here by a reading of its own, not the
build's. Each KIND names one built thing; the table below says how it is
asked for its version and what it must answer. A KIND not given is not
checked (a build without the language modules has none of them); a KIND
that is not in the table is an error, so a misspelt one cannot pass
unnoticed.

  library        libtalvor_shared_api.so: talvor_version(), and the
                 version in its file name
  talvor         the command-line client: talvor --version
  talvor-server  the reference server: talvor-server --version
  pkgconfig      the generated talvor.pc: its Version line
  cmake-package  the generated talvor-config-version.cmake
  python         the directory laid out like site-packages (PYTHON=...
                 names the interpreter): talvor.__version__ and
                 importlib.metadata.version('talvor')
  php            the extension: phpversion('talvor_php_api') (PHP=... names
                 the interpreter)
  perl           the directory holding talvor_perl_api.pm:
                 talvor_perl_api->VERSION (PERL=... names the interpreter)
  java           talvor_java_api.jar: the manifest's Implementation-Version
  csharp         talvor_csharp_api.dll: the assembly version, read with
                 ikdasm (IKDASM=... names it)
"""

import ctypes
import os
import re
import subprocess
import sys
import zipfile


def header_version(path):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    parts = []
    for part in ('MAJOR', 'MINOR', 'PATCH'):
        found = re.findall(r'^#define\s+TALVOR_VERSION_%s\s+(\d+)\s*$' % part, text, flags=re.M)
        if len(found) != 1:
            sys.exit('%s: expected one #define TALVOR_VERSION_%s NUMBER, found %d' % (path, part, len(found)))
        parts.append(str(int(found[0])))
    return '.'.join(parts)


def output(*command, env=None):
    """Standard output of a command that must succeed."""
    r = subprocess.run(command, capture_output=True, text=True, timeout=120,
                       env=dict(os.environ, **(env or {})))
    if r.returncode != 0:
        raise RuntimeError('%s exited with %d: %s' % (' '.join(command), r.returncode, r.stderr.strip()))
    return r.stdout


def one_match(pattern, text, where):
    found = re.findall(pattern, text, flags=re.M)
    if len(found) != 1:
        raise RuntimeError('%s: expected one match of %r, found %d in %r' % (where, pattern, len(found), text))
    return found[0]


def tool(name, default):
    return os.environ.get(name, default)


# Each reader takes the path given for its KIND and returns what the thing
# reports, as (label, text) pairs; `expected` turns the header's version
# into the form that thing writes it in.
def library_version(path):
    lib = ctypes.CDLL(path)
    lib.talvor_version.restype = ctypes.c_char_p
    return [('talvor_version()', lib.talvor_version().decode('ascii')),
            ('file name', one_match(r'\.so\.(\d+\.\d+\.\d+)$', os.path.basename(path), path))]


def program_version(name):
    def read(path):
        return [('--version', one_match(r'\A%s (\S+)\n\Z' % re.escape(name), output(path, '--version'), path))]
    return read


def pkgconfig_version(path):
    with open(path, encoding='utf-8') as f:
        return [('Version', one_match(r'^Version:\s*(\S+)\s*$', f.read(), path))]


def cmake_package_version(path):
    with open(path, encoding='utf-8') as f:
        return [('PACKAGE_VERSION', one_match(r'^set\(PACKAGE_VERSION "([^"]*)"\)', f.read(), path))]


def python_version(path):
    script = ('import importlib.metadata, talvor\n'
              'print(talvor.__version__)\n'
              'print(importlib.metadata.version("talvor"))\n')
    # -I: nothing from the user's site or environment but the path given.
    lines = output(tool('PYTHON', sys.executable), '-I', '-c',
                   'import sys; sys.path.insert(0, %r)\n' % path + script).split('\n')
    return [('talvor.__version__', lines[0]), ('importlib.metadata', lines[1])]


def php_version(path):
    # -n: no ini file, so no installed copy of the extension comes in.
    text = output(tool('PHP', 'php'), '-n', '-d', 'extension=' + path, '-r',
                  'echo phpversion("talvor_php_api");')
    return [('phpversion()', text)]


def perl_version(path):
    # Also as Perl's version objects read it, which is how `use MODULE
    # VERSION` compares: a dotted version, whose normal form is "vX.Y.Z".
    text = output(tool('PERL', 'perl'), '-I' + path, '-Mtalvor_perl_api', '-Mversion', '-e',
                  'print talvor_perl_api->VERSION, "\n", version->parse($talvor_perl_api::VERSION)->normal')
    lines = text.split('\n')
    return [('talvor_perl_api->VERSION', lines[0]),
            ('version->parse()->normal', lines[1][1:] if lines[1].startswith('v') else lines[1])]


def java_version(path):
    with zipfile.ZipFile(path) as jar:
        manifest = jar.read('META-INF/MANIFEST.MF').decode('utf-8')
    return [('Implementation-Version', one_match(r'^Implementation-Version:\s*(\S+)\s*$', manifest, path))]


def csharp_version(path):
    listing = output(tool('IKDASM', 'ikdasm'), path)
    # The assembly's own block, not those of the assemblies it references.
    block = re.search(r'^\.assembly talvor_csharp_api\s*\n\{(.*?)^\}', listing, flags=re.M | re.S)
    if not block:
        raise RuntimeError('%s: no .assembly talvor_csharp_api block in the listing' % path)
    return [('assembly .ver', one_match(r'^\s*\.ver\s+(\S+)\s*$', block.group(1), path))]


def same(version):
    return version


KINDS = {
    # kind: (reader, the version as that thing writes it)
    'library': (library_version, same),
    'talvor': (program_version('talvor'), same),
    'talvor-server': (program_version('talvor-server'), same),
    'pkgconfig': (pkgconfig_version, same),
    'cmake-package': (cmake_package_version, same),
    'python': (python_version, same),
    'php': (php_version, same),
    'perl': (perl_version, same),
    'java': (java_version, same),
    # Assemblies have four numbers; the fourth is 0.
    'csharp': (csharp_version, lambda v: v.replace('.', ':') + ':0'),
}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    version = header_version(sys.argv[1])
    given = []
    for argument in sys.argv[2:]:
        kind, sep, path = argument.partition('=')
        if not sep or kind not in KINDS:
            sys.exit('unknown KIND=PATH %r (known: %s)' % (argument, ', '.join(KINDS)))
        given.append((kind, path))

    print('include/talvor/version.h: %s' % version)
    failures = 0
    for kind, path in given:
        reader, form = KINDS[kind]
        want = form(version)
        try:
            reported = reader(path)
        except (OSError, RuntimeError, subprocess.SubprocessError, KeyError, AttributeError) as e:
            print('FAIL %-14s %s' % (kind, e))
            failures += 1
            continue
        for label, text in reported:
            ok = text == want
            failures += not ok
            print('%s %-14s %-28s %r%s' % ('ok  ' if ok else 'FAIL', kind, label, text,
                                            '' if ok else ', expected %r' % want))
    if failures:
        sys.exit('%d of the reported versions differ from the header' % failures)


if __name__ == '__main__':
    main()
