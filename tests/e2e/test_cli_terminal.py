"""talvor as a person meets it: at a terminal (a pseudo-terminal here), with
line editing, history, completion and Ctrl-C, and as a program reads it, in
CSV, TSV and JSON.

Needs $TALVOR_CLI (the talvor binary) and $TALVOR_SERVER (talvor-server).
"""

import csv
import io
import json
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from demo_server import CLERK, MANAGER, DemoServerTestCase

CLI = os.environ['TALVOR_CLI']


class Terminal:
    """talvor on a pseudo-terminal; what it writes is gathered as it comes."""

    def __init__(self, args, home):
        env = dict(os.environ, HOME=home, TERM='xterm')
        env.pop('TALVOR_PASSWORD', None)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(CLI, [CLI] + args, env)
        self.screen = b''

    def read_until(self, text, timeout=20):
        want = text.encode()
        deadline = time.monotonic() + timeout
        while want not in self.screen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError('no %r on the terminal; it shows %r' % (text, self.screen))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b''
                if not chunk:
                    raise AssertionError('talvor ended; the terminal shows %r' % self.screen)
                self.screen += chunk
        return self.screen.decode(errors='replace')

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def mark(self):
        """Forgets what was shown so far: later reads look at what comes after."""
        self.screen = b''

    def wait(self, timeout=20, nudge=None):
        """The exit code of talvor once it ends. nudge is typed every two
        seconds meanwhile: a Ctrl-D typed in the instant before the line
        editor has put the terminal in its mode is taken by the terminal
        itself, and a person would press it again."""
        deadline = time.monotonic() + timeout
        next_nudge = time.monotonic()
        while time.monotonic() < deadline:
            if nudge is not None and time.monotonic() >= next_nudge:
                self.type(nudge)
                next_nudge += 2
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    self.screen += os.read(self.fd, 4096)
                except OSError:
                    pass
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise AssertionError('talvor did not end; the terminal shows %r' % self.screen[-2000:])


def tsv_value(field):
    """A TSV field with its backslash escapes undone."""
    out, i = '', 0
    while i < len(field):
        if field[i] == '\\' and i + 1 < len(field):
            out += {'t': '\t', 'n': '\n', 'r': '\r'}.get(field[i + 1], field[i + 1])
            i += 2
        else:
            out += field[i]
            i += 1
    return out


class CliTest(DemoServerTestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix='talvor-home-')

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def run_cli(self, args, stdin=''):
        env = dict(os.environ, HOME=self.home)
        env.pop('TALVOR_PASSWORD', None)
        return subprocess.run([CLI, '-h', self.server.address, '-a', 'demo'] + args, input=stdin,
                              capture_output=True, text=True, env=env, timeout=60)


class TerminalTest(CliTest):
    def test_editing_history_completion_and_interrupts(self):
        user, password = MANAGER
        t = Terminal(['-h', self.server.address, '-a', 'demo', '-u', user], self.home)
        t.read_until('Password for manager: ')
        t.type(password + '\r')
        t.read_until('talvor> ')
        self.assertNotIn(password, t.screen.decode(), 'the password was echoed')

        t.mark()
        t.type('search customers --fields name,city --limit 1\r')
        t.read_until('1 of 8 records shown')
        t.read_until('talvor> ')

        # Tab completes a command name, then a field name seen in this run.
        t.mark()
        t.type('go\t1\r')
        t.read_until('record 1')
        t.read_until('talvor> ')
        t.mark()
        t.type('get ci\t\r')  # "city": record 1 is in Uppsala
        t.read_until('Uppsala')
        t.read_until('talvor> ')

        # Up recalls the last command.
        t.mark()
        t.type('\x1b[A\r')
        t.read_until('Uppsala')
        t.read_until('talvor> ')

        # Ctrl-C at the prompt drops the line being typed; talvor goes on.
        t.mark()
        t.type('delete everything')
        t.read_until('delete everything')
        t.type('\x03')
        t.read_until('talvor> ')
        t.type('count\r')
        out = t.read_until('8')
        self.assertNotIn('record deleted', out)

        # \? lists the commands.
        t.mark()
        t.type('\\?\r')
        t.read_until('Commands')
        t.read_until('talvor> ')

        # Ctrl-D on an empty line ends the run.
        self.assertEqual(t.wait(nudge='\x04'), 0)
        with open(os.path.join(self.home, '.talvor_history'), 'rb') as f:
            history = f.read()
        self.assertIn(b'count', history)

    @unittest.skipIf(os.environ.get('TALVOR_SIGNALS_HELD') == '1',
                     'the sanitizer delivers the signal only once the read it waits in returns')
    def test_ctrl_c_cancels_a_slow_call_and_the_next_command_works(self):
        user, password = MANAGER
        t = Terminal(['-h', self.server.address, '-a', 'demo', '-u', user, '-p', password], self.home)
        t.read_until('talvor> ')
        t.type('search customers\r')
        t.read_until('8 records in customers')
        t.read_until('talvor> ')
        # Ctrl-C during a slow server program cancels the call and returns
        # to the prompt; the next command connects again and works.
        t.mark()
        t.type("run 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c"
               " WHERE x < 2000000000) SELECT count(*) FROM c'\r")
        time.sleep(1)
        t.mark()
        started = time.monotonic()
        t.type('\x03')
        t.read_until('cancelled')
        t.read_until('talvor> ')
        took = time.monotonic() - started
        print('Ctrl-C during a slow program: back at the prompt after %.3f s' % took)
        self.assertLess(took, 10, 'the cancel did not end the call at once')
        t.mark()
        t.type('search customers\r')
        t.read_until('8 records in customers')
        t.read_until('talvor> ')

        # The cancelled command counts as a failed one.
        self.assertEqual(t.wait(nudge='\x04'), 1)

    def test_ctrl_d_typed_during_a_command_does_not_stick_to_the_next_line(self):
        """A Ctrl-D typed while a command runs reaches the terminal before the
        line editor has its mode: the terminal keeps it as a NUL byte. The
        next Ctrl-D at the prompt must still end the run."""
        user, password = MANAGER
        t = Terminal(['-h', self.server.address, '-a', 'demo', '-u', user, '-p', password], self.home)
        t.read_until('talvor> ')
        t.type('search customers\r')
        t.read_until('8 records in customers')
        t.read_until('talvor> ')
        t.mark()
        t.type("run 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c"
               " WHERE x < 3000000) SELECT count(*) FROM c'\r")
        time.sleep(0.3)
        t.type('\x04')
        t.read_until('3000000')
        t.read_until('talvor> ')
        self.assertEqual(t.wait(timeout=10, nudge='\x04'), 0)

    def test_piped_input_has_no_prompt_and_no_editing(self):
        user, password = CLERK
        r = self.run_cli(['-u', user, '-p', password], stdin='search customers city=Lyon\ncount\n')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, 'set 0: 1 record in customers\n1\n')
        self.assertFalse(os.path.exists(os.path.join(self.home, '.talvor_history')))


class ConnectTest(CliTest):
    def test_a_refused_connect_is_reported_at_once(self):
        """The library retries a refusing server for the whole connect wait,
        as designed; talvor says it was refused as soon as it happens."""
        with socket.socket() as s:
            s.bind(('127.0.0.1', 0))
            port = s.getsockname()[1]
        user, password = CLERK
        env = dict(os.environ, HOME=self.home)
        started = time.monotonic()
        p = subprocess.Popen([CLI, '-h', '127.0.0.1:%d' % port, '-a', 'demo', '-u', user, '-p', password,
                              '--connect-timeout', '4000', 'search customers'],
                             stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)
        first = p.stderr.readline().decode()
        told = time.monotonic() - started
        rest = p.stderr.read().decode()
        self.assertEqual(p.wait(timeout=30), 1)
        print('refusal reported after %.3f s: %s' % (told, first.strip()))
        self.assertIn('127.0.0.1:%d' % port, first)
        self.assertIn('refused', first)
        self.assertLess(told, 2.0)
        self.assertIn('code 3', rest)

    def test_a_failure_is_explained_in_words(self):
        user, password = MANAGER
        r = self.run_cli(['-u', user, '-p', password, '-k', 'search customers', 'get nmae', 'goto 1000'])
        self.assertEqual(r.returncode, 1)
        self.assertIn('get: cannot read nmae (code 7', r.stderr)
        self.assertIn('get value: the server refused the request', r.stderr)
        self.assertIn('set current position: the server refused the request', r.stderr)

    def test_timeout_ends_a_slow_call_and_the_next_command_connects_again(self):
        user, password = MANAGER
        r = self.run_cli(['-u', user, '-p', password, '-k', '--timeout', '500', 'search customers',
                          "run 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c"
                          " WHERE x < 2000000000) SELECT count(*) FROM c'",
                          'search customers city=Lyon', 'count'])
        self.assertEqual(r.returncode, 1)
        self.assertIn('code 20', r.stderr)
        self.assertIn('timed out after 500 ms', r.stderr)
        self.assertIn('next command connects again', r.stderr)
        self.assertTrue(r.stdout.endswith('1\n'), r.stdout)


class FormatTest(CliTest):
    def test_json_parses_with_every_record(self):
        user, password = CLERK
        r = self.run_cli(['-u', user, '-p', password, '--format', 'json',
                          'search customers --fields name,city'])
        self.assertEqual(r.returncode, 0, r.stderr)
        records = json.loads(r.stdout)
        self.assertEqual(len(records), 8)
        self.assertIn({'name': 'Hugo Laurent', 'city': 'Lyon'}, records)
        self.assertIn('8 records', r.stderr)  # what the command did, apart from the data

    def test_csv_and_tsv_round_trip_awkward_values(self):
        user, password = MANAGER
        awkward = 'a, "quoted"\nsecond line\tand a tab \\ too'
        # A server program takes the value whole as its argument.
        r = self.run_cli(['-u', user, '-p', password,
                          'search customers name=Hugo*',
                          'goto 1',
                          "run 'UPDATE customers SET email = :arg WHERE rowid = :rowid' '%s'"
                          % awkward.replace("'", "'\\''")])
        self.assertEqual(r.returncode, 0, r.stderr)
        for fmt in ('csv', 'tsv'):
            r = self.run_cli(['-u', user, '-p', password, '--format', fmt,
                              'search customers name=Hugo* --fields name,email'])
            self.assertEqual(r.returncode, 0, r.stderr)
            if fmt == 'csv':
                rows = list(csv.reader(io.StringIO(r.stdout, newline='')))
            else:
                rows = [[tsv_value(v) for v in line.split('\t')]
                        for line in r.stdout.split('\n')[:-1]]
            self.assertEqual(rows, [['name', 'email'], ['Hugo Laurent', awkward]], fmt)

    def test_format_command_and_unknown_format(self):
        user, password = CLERK
        r = self.run_cli(['-u', user, '-p', password],
                         stdin='\\format json\nsearch customers city=Lyon --fields name\n')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout), [{'name': 'Hugo Laurent'}])
        r = self.run_cli(['--format', 'xml', 'count'])
        self.assertEqual(r.returncode, 2)
        self.assertIn('unknown format xml', r.stderr)

    def test_schema_discovery_and_program_headers(self):
        user, password = MANAGER
        r = self.run_cli(['-u', user, '-p', password, '--format', 'json', 'forms',
                          'fields customers'])
        self.assertEqual(r.returncode, 0, r.stderr)
        # Two JSON documents, one per command.
        decoder, text = json.JSONDecoder(), r.stdout.strip()
        forms, end = decoder.raw_decode(text)
        fields, _ = decoder.raw_decode(text[end:].strip())
        self.assertEqual([f['name'] for f in forms], ['customers', 'order_lines', 'orders'])
        self.assertEqual({f['name']: f['parent'] for f in forms}['orders'], 'customers')
        self.assertEqual([f['name'] for f in fields],
                         ['id', 'name', 'city', 'email', 'credit_limit'])

        # list without field names shows every field of the set's form.
        r = self.run_cli(['-u', user, '-p', password, '--format', 'csv',
                          'search customers city=Lyon', 'list'])
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = list(csv.reader(io.StringIO(r.stdout, newline='')))
        self.assertEqual(rows[0], ['id', 'name', 'city', 'email', 'credit_limit'])
        self.assertEqual(rows[1][1:3], ['Hugo Laurent', 'Lyon'])

        # run heads its rows with the program's column names.
        r = self.run_cli(['-u', user, '-p', password, '--format', 'csv',
                          'search customers city=Lyon',
                          "run 'SELECT name, city AS town FROM customers WHERE city = :city'"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(list(csv.reader(io.StringIO(r.stdout, newline=''))),
                         [['name', 'town'], ['Hugo Laurent', 'Lyon']])

    def test_version(self):
        r = subprocess.run([CLI, '--version'], capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, r'^talvor \d+\.\d+\.\d+\n$')


if __name__ == '__main__':
    unittest.main()
