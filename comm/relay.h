// The relay: reads each request from the command pipe (a channel header and
// its blocks), gathers it and sends it whole on the command connection, then
// passes the final reply on to the reply pipe as it arrives, dropping the
// progress replies before it. A request whose blocks could not be held is
// never sent: the caller gets a reply with code 0 instead. The disconnect
// (command 1) ends the relay after the server's answer, which is read and
// not passed on; command 2 is answered by the relay itself (reply 2) and
// ends it after a pause.
//
// It knows nothing of the session around it (connecting, the handshake, the
// notify connection), so tests run it over an in-memory socket and a pair of
// pipes, without a server.
#ifndef TALVOR_COMM_RELAY_H
#define TALVOR_COMM_RELAY_H

#include "channel.h"

class socket_t;

// Relays until a command ends it or a pipe or the connection fails. 1 when
// it ended through a command, 0 when a pipe or the connection failed. Takes
// the ends' read and write locks around each read and write
// of the pipes; the streams stay open.
int run_relay(const channel_thread_ends &ends, socket_t *sock);

#endif
