// Call deadlines: a watchdog thread ends a call that runs past its
// connection's call timeout, as a cancel does, with code 20.
#ifndef TALVOR_CORE_DEADLINE_H
#define TALVOR_CORE_DEADLINE_H

struct talvor_conn;

// Starts timing a call on c: ms from now, the watchdog kicks c's link with
// code 20. Started on the first deadline, the watchdog thread ends once none
// has been armed for a second. When the thread cannot start, the call is
// not timed.
void deadline_arm(talvor_conn &c, int ms);
// The call on c has ended: its deadline no longer counts.
void deadline_disarm(talvor_conn &c);

#endif
