/* Talvor client library: the C interface.
 *
 * The same operations as the C++ functions of talvor/api.h, under C names
 * that C programs and the foreign-function layers of other languages can
 * call, with const texts. Every function except talvor_error resets the
 * last-error code and leaves its outcome there; read it with talvor_error()
 * and describe it with talvor_error_text(), or read the whole story with
 * talvor_error_message(). Handles are result-set slots 0..1023; positions
 * count from 1. Texts returned by talvor_get_value and talvor_run_program
 * are new blocks the caller releases with talvor_free (an empty text on
 * failure; null only when memory runs out).
 *
 * The talvor_ functions act on the process's default connection. A program
 * may open any number of connections of its own (talvor_open) and call the
 * talvor_conn_ functions on them: each has its own communications thread,
 * last error, message, user level and table of 1024 result sets. Calls on
 * one connection from several threads take turns (the library holds the
 * connection's lock for each call); a sequence of calls (move, then read)
 * is not atomic unless the caller holds a lock of its own around it.
 */
#ifndef TALVOR_TALVOR_H
#define TALVOR_TALVOR_H

#include "talvor/errors.h"
#include "talvor/export.h"
#include "talvor/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when connected, 0 when not. address: "host[:port[:notify port]]". */
TALVOR_EXPORT int talvor_connect(const char *address);
TALVOR_EXPORT void talvor_disconnect(void);
/* The code of the last operation; 0 when it succeeded. */
TALVOR_EXPORT int talvor_error(void);
/* A new result-set handle, or -1. */
TALVOR_EXPORT int talvor_search(const char *application, const char *form, int option1, int option2,
                                const char *search_text, const char *user, const char *password);
TALVOR_EXPORT void talvor_close(int handle);
TALVOR_EXPORT int talvor_total(int handle);
TALVOR_EXPORT void talvor_set_current_position(int handle, int position);
TALVOR_EXPORT int talvor_get_current_position(int handle);
TALVOR_EXPORT int talvor_locked(int handle);
TALVOR_EXPORT char *talvor_get_value(int handle, const char *field);
/* Unlike TalvorSetValue, leaves value unchanged: the library trims a copy. */
TALVOR_EXPORT void talvor_set_value(int handle, const char *field, const char *value);
TALVOR_EXPORT void talvor_create_new_record(int handle);
TALVOR_EXPORT void talvor_remove_record(int handle);
TALVOR_EXPORT void talvor_delete_record(int handle);
TALVOR_EXPORT void talvor_sort(int handle, const char *sort_text);
TALVOR_EXPORT int talvor_subset(int handle, const char *subset_name);
TALVOR_EXPORT int talvor_parent(int handle);
TALVOR_EXPORT void talvor_reparent(int handle, const char *subset_name, int target);
TALVOR_EXPORT char *talvor_run_program(int handle, const char *program, const char *argument, int flag);

/* ---- connections as values ---- */

typedef struct talvor_conn talvor_conn;

/* Connects to address ("host[:port[:notify port]]"), waiting up to
 * connect_timeout_ms for the connection to come up (0: ten seconds), and
 * returns a new connection: also when the connect failed, which
 * talvor_conn_error() and talvor_conn_message() then describe (its code is
 * 0 when it is connected). Null only when memory runs out. Release it with
 * talvor_conn_close. */
TALVOR_EXPORT talvor_conn *talvor_open(const char *address, int connect_timeout_ms);
/* Closes the connection's result sets, disconnects and frees it. The
 * default connection is closed and disconnected but not freed. Null is
 * ignored. No call on c may be running or follow. */
TALVOR_EXPORT void talvor_conn_close(talvor_conn *c);
/* The default connection, on which the talvor_ functions act. */
TALVOR_EXPORT talvor_conn *talvor_default_conn(void);

/* The code of the connection's last call (0: it succeeded); 2 for null. */
TALVOR_EXPORT int talvor_conn_error(talvor_conn *c);
/* The connection's last failure as one line of English: the operation,
 * what failed and why (for a connect: the address, the cause and the
 * attempts; for a refusal: the server's reply code and reason). Empty after
 * a success. While a connect on c is waiting (asked from another thread),
 * what it has met so far: a refusal is told at once, while the tries go
 * on. The text is a copy that stays valid until the next
 * talvor_conn_message or talvor_error_message call on this thread. */
TALVOR_EXPORT const char *talvor_conn_message(talvor_conn *c);
/* The same for the default connection. */
TALVOR_EXPORT const char *talvor_error_message(void);
/* The server's reply code behind a code 7 of the last call, 0 when there is
 * none (another code, or no reply came). */
TALVOR_EXPORT int talvor_conn_server_code(talvor_conn *c);
/* Bounds every later call on c to ms milliseconds (0, the default: no
 * bound). A call whose reply has not fully arrived in time fails with code
 * 20, and the connection is closed: later calls fail with 18 until it is
 * connected again. */
TALVOR_EXPORT void talvor_conn_set_call_timeout(talvor_conn *c, int ms);
/* How long later connects on c wait for the connection to come up (0: ten
 * seconds, the design's wait). */
TALVOR_EXPORT void talvor_conn_set_connect_timeout(talvor_conn *c, int ms);
/* Ends the call waiting on c at once with code 21, and closes the
 * connection as a timeout does. Does nothing while no call runs on c or its
 * connection is not up. Callable from any thread and from a signal handler:
 * it reads and writes lock-free atomic values and makes one shutdown(2)
 * call (Windows: shutdown and CancelIoEx). */
TALVOR_EXPORT void talvor_conn_cancel(talvor_conn *c);

/* Every operation once more, on connection c: same arguments, results,
 * codes and ownership as the talvor_ function of the same name. Null c
 * fails at once with the failure result. */
TALVOR_EXPORT int talvor_conn_connect(talvor_conn *c, const char *address);
TALVOR_EXPORT void talvor_conn_disconnect(talvor_conn *c);
TALVOR_EXPORT int talvor_conn_search(talvor_conn *c, const char *application, const char *form, int option1,
                                     int option2, const char *search_text, const char *user, const char *password);
TALVOR_EXPORT void talvor_conn_close_set(talvor_conn *c, int handle);
TALVOR_EXPORT int talvor_conn_total(talvor_conn *c, int handle);
TALVOR_EXPORT void talvor_conn_set_current_position(talvor_conn *c, int handle, int position);
TALVOR_EXPORT int talvor_conn_get_current_position(talvor_conn *c, int handle);
TALVOR_EXPORT int talvor_conn_locked(talvor_conn *c, int handle);
TALVOR_EXPORT char *talvor_conn_get_value(talvor_conn *c, int handle, const char *field);
TALVOR_EXPORT void talvor_conn_set_value(talvor_conn *c, int handle, const char *field, const char *value);
TALVOR_EXPORT void talvor_conn_create_new_record(talvor_conn *c, int handle);
TALVOR_EXPORT void talvor_conn_remove_record(talvor_conn *c, int handle);
TALVOR_EXPORT void talvor_conn_delete_record(talvor_conn *c, int handle);
TALVOR_EXPORT void talvor_conn_sort(talvor_conn *c, int handle, const char *sort_text);
TALVOR_EXPORT int talvor_conn_subset(talvor_conn *c, int handle, const char *subset_name);
TALVOR_EXPORT int talvor_conn_parent(talvor_conn *c, int handle);
TALVOR_EXPORT void talvor_conn_reparent(talvor_conn *c, int handle, const char *subset_name, int target);
TALVOR_EXPORT char *talvor_conn_run_program(talvor_conn *c, int handle, const char *program, const char *argument,
                                            int flag);

/* Releases a text returned by the library; null is ignored. */
TALVOR_EXPORT void talvor_free(void *text);
/* A short English description of an error code (never null). */
TALVOR_EXPORT const char *talvor_error_text(int code);
/* TALVOR_VERSION of the library loaded, which may differ from the header's
 * a program was compiled with (a static text, never null). */
TALVOR_EXPORT const char *talvor_version(void);

#ifdef __cplusplus
}
#endif

#endif
