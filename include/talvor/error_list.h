/* Talvor client library: the one list of the last-error codes. Everything
 * that names or describes a code is made from it: the enum of errors.h,
 * talvor_error_text(), the meanings the Python package gives (generated at
 * build time), the words of the command-line client; a test holds the
 * README's table and the API reference's table to it.
 *
 * TALVOR_ERROR_LIST(X) calls X(code, name, text, meaning, words) once per
 * code, in order from 0 without gaps:
 *   code     the number TalvorError() and talvor_error() return (never
 *            changes: programs and other languages compare against it)
 *   name     the enumerator of enum talvor_error_code
 *   text     what talvor_error_text() returns
 *   meaning  the README's meaning, which the language modules give
 *   words    what the command-line client prints
 * A new code goes at the end, with its row in the README's error table and
 * in docs/api.md. */
#ifndef TALVOR_ERROR_LIST_H
#define TALVOR_ERROR_LIST_H

#define TALVOR_ERROR_LIST(X)                                                                                       \
  X(0, talvor_ok, "no error", "no error", "no error")                                                              \
  X(1, talvor_err_channel, "the command channel could not be created", "the command channel could not be created", \
    "the communications channel could not be created")                                                             \
  X(2, talvor_err_memory, "out of memory", "out of memory", "out of memory")                                       \
  X(3, talvor_err_no_thread, "no communications thread came up (no server, refused handshake or bad address)",     \
    "connect: no communications thread came up (no server, refused handshake, bad address)",                       \
    "could not connect to the server")                                                                             \
  X(4, talvor_err_thread_still_running, "the communications thread did not end in time",                           \
    "disconnect: the communications thread did not end in time", "the connection did not shut down in time")       \
  X(5, talvor_err_table_full, "search: the result-set table is full", "search: the result-set table is full",      \
    "too many open result sets")                                                                                   \
  X(6, talvor_err_missing_block, "a reply block is missing", "a reply block is missing",                           \
    "the server's reply was incomplete")                                                                           \
  X(7, talvor_err_unexpected_reply, "the server answered with an unexpected reply",                                \
    "the server answered with an unexpected reply (or the connection broke)", "the server refused the request")    \
  X(8, talvor_err_no_such_form, "no such form", "search: no such form", "no such form")                            \
  X(9, talvor_err_login, "login refused", "search: login refused", "login refused")                                \
  X(10, talvor_err_open_application, "the application could not be opened",                                        \
    "search: the application could not be opened", "no such application")                                          \
  X(11, talvor_err_empty_slot, "the handle's slot holds no result set", "the handle's slot holds no result set",   \
    "no such result set")                                                                                          \
  X(12, talvor_err_bad_handle, "the handle is outside 0 to 1023", "the handle is outside 0 to 1023",               \
    "result-set handle out of range")                                                                              \
  X(13, talvor_err_no_sort_item, "no usable sort item", "sort: no usable sort item",                               \
    "no usable sort item (write FIELD:1 or FIELD:-1)")                                                             \
  X(14, talvor_err_bad_position, "position below 1", "position below 1", "positions start at 1")                   \
  X(15, talvor_err_user_level, "the user level is too low for the operation",                                      \
    "the user level is too low for the operation", "user level too low for this operation")                        \
  X(16, talvor_err_subset_table_full, "subset or parent: the result-set table is full",                            \
    "subset/parent: the result-set table is full", "too many open result sets")                                    \
  X(17, talvor_err_not_running, "no communications thread is running",                                             \
    "disconnect: no communications thread is running", "no connection is running")                                 \
  X(18, talvor_err_not_connected, "no live connection",                                                            \
    "no live connection (never connected, disconnected, or the connection broke)", "not connected")                \
  X(19, talvor_err_unsendable_text, "a text equals the protocol's end-of-list marker and cannot be sent",          \
    "a text equals the protocol's end-of-list marker, which would end the request early; nothing is sent",         \
    "a text equals the protocol's end-of-list marker")                                                             \
  X(20, talvor_err_timed_out, "timed out",                                                                         \
    "the call did not complete within the connection's call timeout; the connection is closed",                    \
    "timed out (the connection is closed)")                                                                        \
  X(21, talvor_err_cancelled, "cancelled", "the call was cancelled; the connection is closed",                     \
    "cancelled (the connection is closed)")

#endif
