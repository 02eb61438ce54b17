"""Checks the built manual pages: `man -l` renders each one, and each page
describes every long option that its program's --help names, so a new
option cannot be left out of its page.

usage: check_man_pages.py MAN_DIR TALVOR TALVOR_SERVER
"""

import os
import re
import subprocess
import sys


def rendered(path):
    env = dict(os.environ, MANWIDTH='100', MAN_KEEP_FORMATTING='0')
    r = subprocess.run(['man', '-l', path], capture_output=True, text=True, env=env, timeout=60)
    if r.returncode != 0:
        sys.exit('man -l %s failed: %s' % (path, r.stderr))
    # Bold and underline come as overstrikes when output is not a terminal.
    return re.sub(r'.\x08', '', r.stdout)


def main():
    man_dir, programs = sys.argv[1], {'talvor': sys.argv[2], 'talvor-server': sys.argv[3]}
    failures = []
    for name, binary in programs.items():
        page = rendered(os.path.join(man_dir, name + '.1'))
        if not page.startswith(name + '(1)'):
            failures.append('%s.1 does not render as a page of %s: %r' % (name, name, page[:80]))
        help_text = subprocess.run([binary, '--help'], capture_output=True, text=True,
                                   timeout=30).stdout
        options = sorted(set(re.findall(r'--[a-z][a-z-]+', help_text)))
        if not options:
            failures.append('%s --help names no options' % name)
        for option in options:
            if option not in page:
                failures.append('%s.1 does not describe %s' % (name, option))
        version = subprocess.run([binary, '--version'], capture_output=True, text=True,
                                 timeout=30)
        if version.returncode != 0 or not re.fullmatch(name + r' \d+\.\d+\.\d+\n', version.stdout):
            failures.append('%s --version printed %r' % (name, version.stdout))
        print('%s.1: %d lines, %d options checked' % (name, page.count('\n'), len(options)))
    if failures:
        sys.exit('\n'.join(failures))


if __name__ == '__main__':
    main()
