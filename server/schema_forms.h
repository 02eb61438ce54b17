// The read-only catalogue an application offers its clients: the forms
// `talvor_forms` (name, parent, fields) and `talvor_fields` (form, name,
// type, key, position), searched, counted and read like any form, so a
// client can find out what there is to search without knowing the
// database behind it.
//
// The names use the server's reserved prefix, so no table of an
// application can take them. Each session's connection holds the two as
// temporary tables, filled from the schema when a search looks the form up.
#ifndef TALVOR_SERVER_SCHEMA_FORMS_H
#define TALVOR_SERVER_SCHEMA_FORMS_H

#include <string>

struct sqlite3;

// 1 when name (ignoring ASCII case) is one of the catalogue forms.
bool is_schema_form(const std::string &name);

// Fills the catalogue form `name` from the schema (its rows numbered in
// name order, so the same schema gives the same row ids) and stores its
// spelling in *actual. 1 on success. Inside an open transaction a form
// already filled is left as it is, so that a rollback cannot empty it.
int refresh_schema_form(sqlite3 *db, const std::string &name, std::string *actual);

#endif
