"""Signals while the module waits for replies. Python installs its
handlers without SA_RESTART, so the library's pipe and socket calls meet
EINTR; a caught KeyboardInterrupt or a handled signal must never leave a
later call with another call's reply."""

import os
import signal
import subprocess
import sys
import time
import unittest

import talvor_python_api as api

from demo_server import MANAGER, DemoServerTestCase

# A process of its own sends the signals: the module keeps the interpreter
# lock while a call waits, so a thread of this one could not.
STORM = '''
import os, sys, time
pid, number, count, pause = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
for _ in range(count):
    os.kill(pid, number)
    time.sleep(pause)
'''


class SignalsDuringCalls(DemoServerTestCase):

    def setUp(self):
        self.assertEqual(api.TalvorConnect(self.server.address), 1, 'code %d' % api.TalvorError())
        self.handle = api.TalvorSearch('demo', 'customers', 0, 0, '', *MANAGER)
        self.assertGreaterEqual(self.handle, 0, 'code %d' % api.TalvorError())
        self.addCleanup(api.TalvorDisconnect)
        self.addCleanup(api.TalvorClose, self.handle)
        # Each record's name, read before any signal: the answers to compare.
        self.names = []
        for position in range(1, api.TalvorTotal(self.handle) + 1):
            api.TalvorSetCurrentPosition(self.handle, position)
            self.names.append(api.TalvorGetValue(self.handle, 'name'))
        self.assertEqual(api.TalvorError(), 0)
        self.assertGreater(len(self.names), 2)

    def storm(self, number, count, pause):
        """Sends count signals, pause seconds apart, from a process of its own."""
        process = subprocess.Popen([sys.executable, '-c', STORM, str(os.getpid()), str(int(number)), str(count),
                                    str(pause)])
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process

    def read_every_name(self):
        """Reads every record's name, checking each reply."""
        for position, name in enumerate(self.names, 1):
            api.TalvorSetCurrentPosition(self.handle, position)
            self.assertEqual(api.TalvorError(), 0, 'move to %d' % position)
            got, code = api.TalvorGetValue(self.handle, 'name'), api.TalvorError()
            self.assertEqual((got, code), (name, 0), 'record %d' % position)
            total, code = api.TalvorTotal(self.handle), api.TalvorError()
            self.assertEqual((total, code), (len(self.names), 0))
            self.checked += 1

    def read_for(self, seconds, interrupted):
        """Reads every name again and again for that long; a round cut by a
        KeyboardInterrupt counts in interrupted[0], and reading goes on."""
        self.checked = 0
        end = time.monotonic() + seconds
        while True:
            try:
                while time.monotonic() < end:
                    self.read_every_name()
                return
            except KeyboardInterrupt:
                interrupted[0] += 1

    def test_handled_signals_cost_no_reply(self):
        caught = [0]

        def count(number, frame):
            caught[0] += 1

        old = signal.signal(signal.SIGUSR1, count)
        self.addCleanup(signal.signal, signal.SIGUSR1, old)
        storm = self.storm(signal.SIGUSR1, 5000, 0.0002)
        self.read_for(3, [0])
        storm.wait()
        print('%d reads right under %d handled signals' % (self.checked, caught[0]), file=sys.stderr)
        self.assertGreater(caught[0], 100, 'too few signals landed to prove anything')

    def test_caught_keyboard_interrupts_leave_later_replies_right(self):
        interrupted = [0]
        storm = self.storm(signal.SIGINT, 60, 0.02)
        self.read_for(3, interrupted)
        checked = self.checked
        storm.wait()
        # No signal comes any more: every read is right at once.
        self.read_every_name()
        print('%d reads right, %d KeyboardInterrupts caught' % (checked, interrupted[0]), file=sys.stderr)
        self.assertGreater(interrupted[0], 5, 'too few interrupts landed to prove anything')


if __name__ == '__main__':
    unittest.main()
