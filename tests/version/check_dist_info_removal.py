#!/usr/bin/env python3
"""Runs the install step that removes the Python metadata of other versions
(faces/python/remove_old_dist_info.cmake) on prepared package directories,
and checks what it leaves.

usage: check_dist_info_removal.py CMAKE SCRIPT
"""

import os
import subprocess
import sys
import tempfile

INSTALLING = 'talvor-0.2.0.dist-info'

# name, folders present before, how the directory is given, folders after
CASES = [
    ('an older and a newer version go', ['talvor-0.1.0.dist-info', 'talvor-0.3.0.dist-info', INSTALLING],
     'relative', [INSTALLING]),
    ('the folder being installed stays', [INSTALLING], 'relative', [INSTALLING]),
    ('an absolute directory', ['talvor-0.1.0.dist-info'], 'absolute', []),
    ('below DESTDIR', ['talvor-0.1.0.dist-info'], 'destdir', []),
    ('other distributions stay',
     ['talvor_extra-1.0.dist-info', 'talvor-extra-1.0.dist-info', 'talvorx-0.1.0.dist-info', 'talvor',
      'talvor-0.1.0.dist-info'],
     'relative', ['talvor', 'talvor-extra-1.0.dist-info', 'talvor_extra-1.0.dist-info', 'talvorx-0.1.0.dist-info']),
    ('nothing there', [], 'relative', []),
]


def run_case(cmake, script, before, how):
    with tempfile.TemporaryDirectory() as root:
        prefix = os.path.join(root, 'prefix')
        relative = os.path.join('lib', 'python3', 'site-packages')
        env = dict(os.environ)
        env.pop('DESTDIR', None)
        if how == 'destdir':
            env['DESTDIR'] = os.path.join(root, 'stage')
            site = env['DESTDIR'] + os.path.join(prefix, relative)
            given = relative
        else:
            site = os.path.join(prefix, relative)
            given = site if how == 'absolute' else relative
        os.makedirs(site)
        for name in before:
            os.makedirs(os.path.join(site, name))
            with open(os.path.join(site, name, 'METADATA'), 'w') as f:
                f.write('Name: x\n')
        r = subprocess.run([cmake, '-DCMAKE_INSTALL_PREFIX=' + prefix, '-D_talvor_python_dir=' + given,
                            '-D_talvor_dist_info=' + INSTALLING, '-P', script],
                           capture_output=True, text=True, env=env, timeout=60)
        if r.returncode != 0:
            return None, r.stderr
        return sorted(os.listdir(site)), r.stdout


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    cmake, script = sys.argv[1:]
    failures = 0
    for name, before, how, after in CASES:
        left, log = run_case(cmake, script, before, how)
        ok = left == sorted(after)
        failures += not ok
        print('%s %s: left %s%s' % ('ok  ' if ok else 'FAIL', name, left,
                                    '' if ok else ', expected %s\n%s' % (sorted(after), log)))
    if failures:
        sys.exit('%d cases failed' % failures)


if __name__ == '__main__':
    main()
