// The words of a refusal: every reply for a request the server does not
// carry out holds one text block saying why, and the event log shows the
// same text.
//
// Whatever a client sent may show up in a reason (a field's name, a search
// item), so a reason is kept short and on one line: a name is cut to a
// few hundred bytes and a whole reason to a few thousand, control bytes
// are written as \xHH, and a reason never holds a NUL (its block is a
// NUL-terminated text).
#ifndef TALVOR_SERVER_REASONS_H
#define TALVOR_SERVER_REASONS_H

#include <stddef.h>

#include <string>

struct sqlite3;

// A name or text from a client as a reason shows it: in single quotes,
// cut to 200 bytes (ending "...") when longer.
std::string quoted(const std::string &text);
// "1 record", "6 records": a count with its noun.
std::string count_of(long long n, const char *noun);
// A reason made fit for its block and a log line: control bytes escaped,
// at most max_reason_bytes (cut on a character boundary, ending "...").
std::string reason_text(const std::string &reason);
const size_t max_reason_bytes = 2000;

// The database's message for the last call that failed on db, as SQLite
// words it ("NOT NULL constraint failed: customers.name").
std::string database_message(sqlite3 *db);

#endif
