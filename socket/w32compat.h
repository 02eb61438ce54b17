// Helpers the Winsock socket and the shared-memory local socket share.
#ifndef TALVOR_SOCKET_W32COMPAT_H
#define TALVOR_SOCKET_W32COMPAT_H

#include <winsock2.h>
#include <windows.h>

#include "stdtp.h"

// Milliseconds for a wait of seconds: 0 for none or less, at most
// INFINITE - 1 (a finite wait never becomes an endless one).
DWORD seconds_to_millis(time_t seconds);

// A heap copy of text (free() it), or null for null.
char *copy_text(const char *text);

#endif
