/*
 * Reads the server's catalogue forms with an ordinary search. read_catalogue opens a set on a
 * catalogue form, walks its records from position 1 to the total, copies the named columns of each
 * into a grid and closes the set again. form_fields narrows talvor_fields to one form with an
 * exact search and keeps the first column of each row.
 */
#include "schema.h"

#include <talvor/api.h>

namespace {

// A search text item matching text exactly: the search syntax's special
// characters escaped.
std::string exact_item(const std::string &field, const std::string &text) {
  // For field "form" and text "a*b" the item is "form=a\*b"; the backslash itself is escaped too,
  // so it is never read as the start of an escape.
  std::string item = field + "=";
  for (char c : text) {
    if (c == '%' || c == '*' || c == '?' || c == '[' || c == '\\') item += '\\';
    item += c;
  }
  return item;
}

}  // namespace

bool read_catalogue(session &s, const std::string &command, const std::string &form, const std::string &search_text,
                    const std::vector<std::string> &columns, grid *out) {
  const cli_options &o = s.options();
  if (o.app.empty()) return refused(command, "no application given (use -a APP)");
  // The library takes char* parameters, so each text is handed over as a writable copy.
  c_text app(o.app), name(form), text(search_text), user(o.user), password(o.password);
  // User and password are sent only when both were given; otherwise both are passed as null.
  bool credentials = o.have_user && o.have_password;
  int h = TalvorSearch(app.get(), name.get(), 0, 0, text.get(), credentials ? user.get() : nullptr,
                       credentials ? password.get() : nullptr);
  if (h < 0) {
    int code = TalvorError();
    if (code == 8) return refused(command, "the server offers no catalogue of its forms");
    return failed(command, "cannot read the catalogue", code);
  }
  out->columns = columns;
  out->rows.clear();
  bool ok = true;
  int total = TalvorTotal(h);
  if (total < 0) ok = failed(command, "cannot count the catalogue", TalvorError());
  // Positions start at 1, and the loop stops at the first failed call.
  for (int pos = 1; ok && pos <= total; ++pos) {
    TalvorSetCurrentPosition(h, pos);
    if (TalvorError() != 0) {
      ok = failed(command, "cannot read the catalogue", TalvorError());
      break;
    }
    std::vector<std::string> row;
    for (const std::string &c : columns) {
      c_text field(c);
      row.push_back(take_text(TalvorGetValue(h, field.get())));
      if (TalvorError() != 0) {
        ok = failed(command, "cannot read the catalogue", TalvorError());
        break;
      }
    }
    out->rows.push_back(row);
  }
  // Reached on failure too, so the set opened above never stays open.
  TalvorClose(h);
  return ok;
}

bool form_fields(session &s, const std::string &command, const std::string &form, std::vector<std::string> *fields) {
  grid g;
  // With the single column "name", row[0] of each row is a field name.
  if (!read_catalogue(s, command, "talvor_fields", exact_item("form", form), {"name"}, &g)) return false;
  fields->clear();
  for (const auto &row : g.rows) fields->push_back(row[0]);
  if (fields->empty()) return refused(command, "no form " + form);
  return true;
}
