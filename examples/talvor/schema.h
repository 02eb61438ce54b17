// What the server's catalogue forms say about an application: its forms
// and the fields of each.
#ifndef TALVOR_EXAMPLES_TALVOR_SCHEMA_H
#define TALVOR_EXAMPLES_TALVOR_SCHEMA_H

#include <string>

#include "output.h"
#include "session.h"

// Reads the records of catalogue form `form` (talvor_forms or
// talvor_fields) matching search_text, with these columns, into *out. The
// set it opens is closed again. False (with a message as `command`) when
// the server has no such catalogue or a call failed.
bool read_catalogue(session &s, const std::string &command, const std::string &form, const std::string &search_text,
                    const std::vector<std::string> &columns, grid *out);

// The fields of form, in their order, into *fields. False (with a
// message) as read_catalogue, or when the form has none.
bool form_fields(session &s, const std::string &command, const std::string &form, std::vector<std::string> *fields);

#endif
