/*
 * Turns the words of one command line into a call on the Talvor client library and prints the
 * result. run_command looks the first word up in the static table from commands(), with \? taken
 * as help. parse_arguments then splits the remaining words into positional arguments and the
 * --options that command declares, and checks the count. The session is connected unless the
 * command is local, and the command's do_ handler runs. Handlers act on the session's current open
 * set, which is the last entry of s.sets(). After each library call they read TalvorError(), and
 * they report through refused, failed or the printers. The session also carries remembered forms
 * and fields and the output options that handlers read and change.
 */
#include "commands.h"

#include <errno.h>
#include <strings.h>
#include <stdlib.h>

#include <map>

#include <talvor/api.h>
#include "output.h"
#include "schema.h"
#include "table.h"

namespace {

// A command's words after its name: positional arguments and --options.
struct arguments {
  // Positional words, in the order given.
  std::vector<std::string> args;
  // Keyed by the option name without its dashes; a repeated option keeps the last value, since
  // parse_arguments overwrites the entry.
  std::map<std::string, std::string> options;  // flags hold ""

  bool has(const std::string &name) const { return options.count(name) != 0; }
};

// One row of the command table; min_args and max_args bound only the positional words, not the
// options.
struct command {
  const char *name;
  int min_args;
  int max_args;
  // Options it takes: "fields=" takes a value, "read-only" is a flag.
  std::vector<std::string> options;
  const char *usage;
  const char *help;
  // Called by run_command after parsing succeeded and, unless local is set, after the session
  // connected.
  bool (*run)(session &s, const arguments &a);
  const char *more = nullptr;  // what `help NAME` adds, lines ending in \n
  bool local = false;          // needs no connection
};

// A whole decimal int. True with *out set.
bool parse_int(const std::string &text, long lo, long hi, long *out) {
  // Checked first because strtol accepts "" as 0 with end at the terminator, so the checks below
  // would pass.
  if (text.empty()) return false;
  // strtol reports overflow only by setting errno, so it must be cleared first;
  // "99999999999999999999" gives ERANGE and is refused.
  errno = 0;
  char *end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  // A trailing character, as in "12x", leaves end on it and refuses the text; leading blanks and a
  // sign are accepted by strtol.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Splits a comma list and drops empty pieces, so "a,,b," gives {"a","b"} and "" gives nothing.
std::vector<std::string> split_fields(const std::string &list) {
  std::vector<std::string> fields;
  size_t start = 0;
  // The loop runs while start <= size so the piece after the last comma is seen. For "a,b": comma
  // at 1 gives "a", start 2; no comma gives end 3 and "b"; start 4 ends the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string f = list.substr(start, comma - start);
    if (!f.empty()) fields.push_back(f);
    start = comma + 1;
  }
  return fields;
}

// Shows the records of a set when fields were asked for (or are remembered).
bool show_records(session &s, const std::string &command, open_set &set, const arguments &a) {
  // --fields replaces what the set remembered; without it the set's earlier fields are reused.
  if (a.has("fields")) set.fields = split_fields(a.options.at("fields"));
  // No fields known means nothing to print, and that counts as success.
  if (set.fields.empty()) return true;
  s.remember_fields(set.fields);
  // Stays 0 when --limit is absent and is passed to print_records as is.
  long limit = 0;
  if (a.has("limit") && !parse_int(a.options.at("limit"), 1, 1000000000, &limit))
    return refused(command, "--limit needs a positive number");
  return print_records(s, command, set.handle, set.fields, limit);
}

// "set N: M records in LABEL" for an open set.
std::string describe(const open_set &set) {
  // A negative total is treated as unknown and the count is left out, giving "set 3: Orders";
  // otherwise "set 3: 1 record in Orders".
  int total = TalvorTotal(set.handle);
  std::string line = "set " + std::to_string(set.handle) + ": ";
  if (total >= 0) line += std::to_string(total) + (total == 1 ? " record in " : " records in ");
  return line + set.label;
}

void announce(const session &s, const open_set &set) { s.info("%s\n", describe(set).c_str()); }

// The form of the set's records: known from the search or subset that
// opened it, or for a parent set looked up in the catalogue. Empty (with a
// message) when it cannot be told.
std::string form_of(session &s, const std::string &command, open_set &set) {
  // A set opened by search or sub carries its form. A set with neither form nor parent_of returns
  // empty here with no message.
  if (!set.form.empty() || set.parent_of.empty()) return set.form;
  grid g;
  if (!read_catalogue(s, command, "talvor_forms", "", {"name", "parent"}, &g)) return "";
  // Case-insensitive. If several rows match, the last one wins. The result is cached in set.form,
  // so the catalogue is read once per set.
  for (const auto &row : g.rows)
    if (strcasecmp(row[0].c_str(), set.parent_of.c_str()) == 0) set.form = row[1];
  if (set.form.empty()) refused(command, "the form of set " + std::to_string(set.handle) + " is not known");
  return set.form;
}

// ---- the commands ----
// Each returns true when it did what it was asked; otherwise it has printed
// why on standard error.

bool do_search(session &s, const arguments &a) {
  const cli_options &o = s.options();
  if (o.app.empty()) return refused("search", "no application given (use -a APP)");
  // The search text defaults to "" when only FORM is given.
  c_text app(o.app), form(a.args[0]), text(a.args.size() > 1 ? a.args[1] : "");
  c_text user(o.user), password(o.password);
  // Without credentials the library logs in with empty ones.
  bool credentials = o.have_user && o.have_password;
  int h = TalvorSearch(app.get(), form.get(), 0, 0, text.get(), credentials ? user.get() : nullptr,
                       credentials ? password.get() : nullptr);
  // A -1 with code 0 is reported as the server not opening the application, not as a library
  // failure.
  if (h < 0) {
    int code = TalvorError();
    if (code == 0) return refused("search", "the server did not open application " + o.app);
    return failed("search", "cannot search " + a.args[0], code);
  }
  s.remember_form(a.args[0]);
  // Search sets use the form name as both label and form, with an empty parent_of; the added set
  // becomes current, which the next line relies on.
  s.add(open_set{h, a.args[0], a.args[0], "", {}});
  announce(s, *s.current("search"));
  return show_records(s, "search", *s.current("search"), a);
}

bool do_list(session &s, const arguments &a) {
  open_set *set = s.current("list");
  if (!set) return false;
  // A copy, so a positional A,B,C can be turned into --fields; it overwrites any --fields given as
  // well.
  arguments b = a;
  if (!a.args.empty()) b.options["fields"] = a.args[0];
  // Only when nothing was asked for and nothing is remembered are all fields of the form fetched.
  // They are stored in the set so that later lists reuse them.
  if (!b.has("fields") && set->fields.empty()) {
    // Every field of the set's form, as the server's catalogue lists them.
    std::string form = form_of(s, "list", *set);
    if (form.empty()) return false;
    if (!form_fields(s, "list", form, &set->fields)) return false;
  }
  return show_records(s, "list", *set, b);
}

bool do_count(session &s, const arguments &) {
  open_set *set = s.current("count");
  if (!set) return false;
  // The total is trusted only when the error read right after it is 0.
  int total = TalvorTotal(set->handle);
  if (TalvorError() != 0) return failed("count", "cannot count the records", TalvorError());
  printf("%d\n", total);
  return true;
}

bool do_goto(session &s, const arguments &a) {
  open_set *set = s.current("goto");
  if (!set) return false;
  long n = 0;
  // The symmetric range keeps the cast to int exact. Zero and negative numbers are passed on for
  // the library to judge.
  if (!parse_int(a.args[0], -2147483647L, 2147483647L, &n)) return refused("goto", "not a record number: " + a.args[0]);
  TalvorSetCurrentPosition(set->handle, static_cast<int>(n));
  if (TalvorError() != 0) return failed("goto", "cannot move to record " + a.args[0], TalvorError());
  // The lock probe's own error is not checked; only a value above 0 adds the note.
  s.info("record %ld%s\n", n, TalvorLocked(set->handle) > 0 ? " (locked by another session)" : "");
  return true;
}

bool do_pos(session &s, const arguments &) {
  open_set *set = s.current("pos");
  if (!set) return false;
  int pos = TalvorGetCurrentPosition(set->handle);
  if (TalvorError() != 0) return failed("pos", "cannot read the position", TalvorError());
  printf("%d\n", pos);  // 0: no current record
  return true;
}

bool do_locked(session &s, const arguments &) {
  open_set *set = s.current("locked");
  if (!set) return false;
  int locked = TalvorLocked(set->handle);
  if (TalvorError() != 0) return failed("locked", "cannot read the lock state", TalvorError());
  printf("%d\n", locked);
  return true;
}

bool do_get(session &s, const arguments &a) {
  open_set *set = s.current("get");
  if (!set) return false;
  // Fields are remembered before any read, so they stay remembered even when a read fails.
  s.remember_fields(a.args);
  // In table format one field prints the bare value, for scripts, and
  // several one "field: value" each as they are read; the other formats
  // print one row of all of them.
  bool table = s.options().format == output_format::table;
  grid g;
  g.columns = a.args;
  // The single row of the non-table formats; values are appended in column order.
  g.rows.emplace_back();
  for (const std::string &f : a.args) {
    c_text field(f);
    std::string value = take_text(TalvorGetValue(set->handle, field.get()));
    // Stops at the first failing field. In table format earlier values are already printed; in the
    // other formats nothing is.
    if (TalvorError() != 0) return failed("get", "cannot read " + f, TalvorError());
    if (!table) {
      g.rows.back().push_back(value);
    } else if (a.args.size() == 1) {
      printf("%s\n", value.c_str());
    } else {
      printf("%s: %s\n", f.c_str(), value.c_str());
    }
  }
  if (!table) print_grid(stdout, g, s.options().format);
  return true;
}

bool do_set(session &s, const arguments &a) {
  open_set *set = s.current("set");
  if (!set) return false;
  c_text field(a.args[0]), value(a.args[1]);
  TalvorSetValue(set->handle, field.get(), value.get());
  if (TalvorError() != 0) return failed("set", "cannot set " + a.args[0], TalvorError());
  // Remembered only after the write succeeded.
  s.remember_fields({a.args[0]});
  s.info("%s set\n", a.args[0].c_str());
  return true;
}

// After a change of the set's records: where the set now stands.
void print_now_at(const session &s, const char *what, int handle) {
  // Neither call's error is checked. pos 3 with total 10 prints "record deleted; now at record 3
  // of 10"; pos 0 with total 9 prints "…; no current record, 9 left".
  int pos = TalvorGetCurrentPosition(handle);
  int total = TalvorTotal(handle);
  if (pos > 0 && total >= 0) {
    s.info("%s; now at record %d of %d\n", what, pos, total);
  } else if (total >= 0) {
    s.info("%s; no current record, %d left\n", what, total);
  } else {
    s.info("%s\n", what);
  }
}

bool do_create(session &s, const arguments &) {
  open_set *set = s.current("create");
  if (!set) return false;
  TalvorCreateNewRecord(set->handle);
  if (TalvorError() != 0) return failed("create", "cannot create a record", TalvorError());
  print_now_at(s, "record created", set->handle);
  return true;
}

bool do_remove(session &s, const arguments &) {
  open_set *set = s.current("remove");
  if (!set) return false;
  TalvorRemoveRecord(set->handle);
  if (TalvorError() != 0) return failed("remove", "cannot take the record out of the set", TalvorError());
  print_now_at(s, "record taken out of the set (not deleted)", set->handle);
  return true;
}

bool do_delete(session &s, const arguments &) {
  open_set *set = s.current("delete");
  if (!set) return false;
  TalvorDeleteRecord(set->handle);
  if (TalvorError() != 0) return failed("delete", "cannot delete the record", TalvorError());
  print_now_at(s, "record deleted", set->handle);
  return true;
}

bool do_sort(session &s, const arguments &a) {
  open_set *set = s.current("sort");
  if (!set) return false;
  c_text spec(a.args[0]);
  TalvorSort(set->handle, spec.get());
  if (TalvorError() != 0) return failed("sort", "cannot sort by " + a.args[0], TalvorError());
  s.info("sorted by %s\n", a.args[0].c_str());
  // Records are shown after the sort only when fields were given or are remembered.
  return show_records(s, "sort", *set, a);
}

bool do_sub(session &s, const arguments &a) {
  open_set *set = s.current("sub");
  if (!set) return false;
  int from = set->handle;
  // Read before opening, only for the new set's label.
  int at = TalvorGetCurrentPosition(from);
  c_text name(a.args[0]);
  int h = TalvorSubSet(from, name.get());
  if (h < 0) return failed("sub", "cannot open " + a.args[0], TalvorError());
  // A handle of 0 or more can come with a nonzero code from the new set's first move, so the code
  // is saved before anything else calls the library.
  int code = TalvorError();  // the first move of the new set
  // The set is added even when that move failed, so it can still be used or closed.
  s.add(open_set{
      h, a.args[0] + " of record " + std::to_string(at) + " of set " + std::to_string(from), a.args[0], "", {}});
  if (code != 0) return failed("sub", "set " + std::to_string(h) + " opened but not usable", code);
  s.remember_form(a.args[0]);
  announce(s, *s.current("sub"));
  return show_records(s, "sub", *s.current("sub"), a);
}

bool do_parent(session &s, const arguments &a) {
  open_set *set = s.current("parent");
  if (!set) return false;
  int from = set->handle;
  int h = TalvorParent(from);
  if (h < 0) return failed("parent", "cannot open the parent record", TalvorError());
  int code = TalvorError();
  // A parent set has no form yet; the child's form goes into parent_of so that form_of can find
  // the parent in the catalogue.
  s.add(open_set{h, "the parent of set " + std::to_string(from), "", set->form, {}});
  if (code != 0) return failed("parent", "set " + std::to_string(h) + " opened but not usable", code);
  announce(s, *s.current("parent"));
  return show_records(s, "parent", *s.current("parent"), a);
}

bool do_reparent(session &s, const arguments &a) {
  open_set *set = s.current("reparent");
  if (!set) return false;
  long target = 0;
  if (!parse_int(a.args[1], -2147483647L, 2147483647L, &target))
    return refused("reparent", "not a set number: " + a.args[1]);
  // "-" stands for the set's own form, which the server takes as empty.
  c_text name(a.args[0] == "-" ? std::string() : a.args[0]);
  TalvorReparent(set->handle, name.get(), static_cast<int>(target));
  if (TalvorError() != 0) return failed("reparent", "cannot move the record", TalvorError());
  s.info("record moved under the current record of set %ld\n", target);
  return true;
}

// The rows of a program's answer: lines of tab-separated values with a
// backslash, tab, line feed, carriage return and NUL escaped.
std::vector<std::vector<std::string>> answer_rows(const std::string &answer) {
  // Each row starts with one empty cell, and each tab opens another.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row(1);
  for (size_t i = 0; i < answer.size(); ++i) {
    char c = answer[i];
    // \t, \n, \r and \0 decode to their characters, and any other escaped character stands for
    // itself, so a doubled backslash gives one. A lone backslash at the very end is kept as it is.
    if (c == '\\' && i + 1 < answer.size()) {
      char e = answer[++i];
      row.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
    } else if (c == '\t') {
      row.emplace_back();
    } else if (c == '\n') {
      // A line feed ends the row: "a\tb\nc\n" gives [["a","b"],["c"]].
      rows.push_back(row);
      row.assign(1, std::string());
    } else {
      row.back() += c;
    }
  }
  // A last line without a line feed is kept, unless it is a single empty cell, so a trailing line
  // feed adds no empty row.
  if (row.size() > 1 || !row[0].empty()) rows.push_back(row);
  return rows;
}

bool do_run(session &s, const arguments &a) {
  open_set *set = s.current("run");
  if (!set) return false;
  c_text program(a.args[0]), arg(a.args.size() > 1 ? a.args[1] : "");
  // Flag 0 lets the program change data and commits it; any other flag
  // asks for a run that changes nothing.
  int flag = a.has("read-only") ? 1 : 0;
  // The names of the columns the program returns, asked for first
  // (".columns" runs nothing): a header when one statement returns rows.
  c_text columns_program(".columns " + a.args[0]);
  // The column probe always runs with flag 1, whatever --read-only says.
  std::string columns = take_text(TalvorRunProgram(set->handle, columns_program.get(), arg.get(), 1));
  std::vector<std::vector<std::string>> heads;
  // If the probe fails, heads stays empty and the answer prints raw. The probe's error is replaced
  // by the run below.
  if (TalvorError() == 0) heads = answer_rows(columns);
  std::string answer = take_text(TalvorRunProgram(set->handle, program.get(), arg.get(), flag));
  if (TalvorError() != 0) return failed("run", "the program failed", TalvorError());
  // A grid is printed only when the probe gave exactly one row of names.
  if (heads.size() != 1) {
    // No columns, or several statements' rows one after the other: the
    // answer as it came.
    fputs(answer.c_str(), stdout);
    if (!answer.empty() && answer.back() != '\n') fputc('\n', stdout);
    return true;
  }
  grid g;
  g.columns = heads[0];
  g.rows = answer_rows(answer);
  // Pads short rows with empty cells and cuts long ones to the header's width.
  for (auto &row : g.rows) row.resize(g.columns.size());
  print_grid(stdout, g, s.options().format);
  return true;
}

bool do_forms(session &s, const arguments &) {
  grid g;
  if (!read_catalogue(s, "forms", "talvor_forms", "", {"name", "parent", "fields"}, &g)) return false;
  // Every listed form is remembered in the session.
  for (const auto &row : g.rows) s.remember_form(row[0]);
  print_grid(stdout, g, s.options().format);
  return true;
}

bool do_fields(session &s, const arguments &a) {
  std::string form;
  if (!a.args.empty()) {
    form = a.args[0];
  } else {
    open_set *set = s.current("fields");
    if (!set) return false;
    form = form_of(s, "fields", *set);
    if (form.empty()) return false;
  }
  grid all;
  if (!read_catalogue(s, "fields", "talvor_fields", "", {"form", "name", "type", "key"}, &all)) return false;
  // Matched here rather than by the search, so that the form's name may be
  // given in any case, as everywhere else.
  grid g;
  g.columns = {"name", "type", "key"};
  for (const auto &row : all.rows) {
    // Filtered here, case-insensitively, out of the full field catalogue.
    if (strcasecmp(row[0].c_str(), form.c_str()) != 0) continue;
    g.rows.push_back({row[1], row[2], row[3]});
    s.remember_fields({row[1]});
  }
  // An unknown form and a form with no fields are both reported as "no form".
  if (g.rows.empty()) return refused("fields", "no form " + form);
  print_grid(stdout, g, s.options().format);
  return true;
}

bool do_close(session &s, const arguments &) {
  open_set *set = s.current("close");
  if (!set) return false;
  int h = set->handle;
  TalvorClose(h);
  int code = TalvorError();
  // The code may come from the move back to the previous record that a
  // close makes first; the set is gone only when its slot is empty.
  if (code != 0) {
    // A nonzero code may come only from the move back before the close. The handle is probed, and
    // only code 11 from the probe lets the set count as gone.
    TalvorTotal(h);
    if (TalvorError() != 11) return failed("close", "cannot close set " + std::to_string(h), code);
  }
  // Reached on a clean close or when the probe reported 11.
  s.forget(h);
  s.info("set %d closed\n", h);
  // The last remaining set is the current one now.
  if (!s.sets().empty()) s.info("current set: %d\n", s.sets().back().handle);
  return true;
}

bool do_use(session &s, const arguments &a) {
  long h = 0;
  // An unparsable number and a handle the session does not know get the same message.
  if (!parse_int(a.args[0], 0, 2147483647L, &h) || !s.use(static_cast<int>(h)))
    return refused("use", "no open set " + a.args[0]);
  announce(s, s.sets().back());
  return true;
}

bool do_sets(session &s, const arguments &) {
  if (s.sets().empty()) printf("no open sets\n");
  // The current set, the last one, is marked with "*".
  for (const open_set &set : s.sets()) printf("%s %s\n", &set == &s.sets().back() ? "*" : " ", describe(set).c_str());
  return true;
}

// Declared ahead because do_help reads the table, which is defined after it.
const std::vector<struct command> &commands();

bool do_help(session &, const arguments &a) {
  if (a.args.empty()) {
    print_commands(stdout);
    return true;
  }
  // "help \?" explains help itself.
  std::string name = a.args[0] == "\\?" ? "help" : a.args[0];
  for (const command &cmd : commands()) {
    if (name != cmd.name) continue;
    printf("usage: %s\n  %s\n", cmd.usage, cmd.help);
    if (cmd.more != nullptr) printf("%s", cmd.more);
    return true;
  }
  return refused("help", "no command " + a.args[0] + " (help lists them)");
}

bool do_format(session &s, const arguments &a) {
  if (a.args.empty()) {
    printf("%s\n", output_format_name(s.options().format));
    return true;
  }
  // On success the parser writes the new format straight into the session's options.
  if (!parse_output_format(a.args[0], &s.options().format))
    return refused("\\format", "unknown format " + a.args[0] + " (table, csv, tsv or json)");
  return true;
}

bool do_timing(session &s, const arguments &a) {
  bool &timing = s.options().timing;
  if (a.args.empty()) {
    // With no argument the setting flips.
    timing = !timing;
  } else if (a.args[0] == "on") {
    timing = true;
  } else if (a.args[0] == "off") {
    timing = false;
  } else {
    return refused("\\timing", "on or off, not " + a.args[0]);
  }
  s.info("timing is %s\n", timing ? "on" : "off");
  return true;
}

const std::vector<command> &commands() {
  // Built once on first call. Its order fixes the help listing and command_names, and run_command
  // takes the first row whose name matches.
  static const std::vector<command> table = {
      {"search",
       1,
       2,
       {"fields=", "limit="},
       "search FORM [TEXT] [--fields A,B] [--limit N]",
       "find the records of FORM matching TEXT (items like city=Lyon, joined by %)",
       do_search,
       "  An item is FIELD OP VALUE with OP one of = <> < > <= >=; several items,\n"
       "  joined by %, must all hold (\\% keeps a percent sign in a value). A value\n"
       "  may end in * to match any rest. The new set becomes the current one;\n"
       "  --fields prints its records with those fields, --limit N the first N.\n"},
      {"list", 0, 1, {"fields=", "limit="}, "list [A,B,C] [--limit N]", "show the records of the current set", do_list},
      {"forms", 0, 0, {}, "forms", "list the forms of the application", do_forms},
      {"fields", 0, 1, {}, "fields [FORM]", "list the fields of FORM (default: the current set's)", do_fields},
      {"count", 0, 0, {}, "count", "number of records in the current set", do_count},
      {"goto", 1, 1, {}, "goto N", "make record N (from 1) current", do_goto},
      {"pos", 0, 0, {}, "pos", "number of the current record (0: none)", do_pos},
      {"locked", 0, 0, {}, "locked", "1 when another session holds the current record", do_locked},
      {"get", 1, 1000, {}, "get FIELD [FIELD...]", "read fields of the current record", do_get},
      {"set", 2, 2, {}, "set FIELD VALUE", "write a field of the current record", do_set},
      {"create", 0, 0, {}, "create", "add a new record and make it current", do_create},
      {"remove", 0, 0, {}, "remove", "take the current record out of the set", do_remove},
      {"delete", 0, 0, {}, "delete", "delete the current record", do_delete},
      {"sort",
       1,
       1,
       {"fields=", "limit="},
       "sort FIELD:1;FIELD:-1 [--fields A,B]",
       "sort the set (1 ascending, -1 descending)",
       do_sort},
      {"sub",
       1,
       1,
       {"fields=", "limit="},
       "sub SUBFORM [--fields A,B]",
       "open the subrecords of the current record as a new set",
       do_sub},
      {"parent",
       0,
       0,
       {"fields=", "limit="},
       "parent [--fields A,B]",
       "open the parent of the current record as a new set",
       do_parent},
      {"reparent",
       2,
       2,
       {},
       "reparent SUBFORM|- SET",
       "move the current record under the current record of set SET",
       do_reparent},
      {"run",
       1,
       2,
       {"read-only"},
       "run PROGRAM [ARG] [--read-only]",
       "run a server program on the current record and print its answer",
       do_run},
      {"close", 0, 0, {}, "close", "close the current set; the one before becomes current", do_close},
      {"use", 1, 1, {}, "use SET", "make an open set current", do_use, nullptr, true},
      {"sets", 0, 0, {}, "sets", "list the open sets (* marks the current one)", do_sets, nullptr, true},
      {"help", 0, 1, {}, "help [COMMAND]", "list the commands, or explain one (also \\?)", do_help, nullptr, true},
      {"\\format",
       0,
       1,
       {},
       "\\format [table|csv|tsv|json]",
       "show or choose how records are printed",
       do_format,
       nullptr,
       true},
      {"\\timing", 0, 1, {}, "\\timing [on|off]", "show how long each command takes", do_timing, nullptr, true},
  };
  return table;
}

// Splits words into arguments and the options cmd takes. False (with a
// message) on an unknown option, a missing value or a wrong count.
bool parse_arguments(const command &cmd, const std::vector<std::string> &words, arguments *a) {
  // words[0] is the command name and is skipped.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string &w = words[i];
    // Needs more than two characters, so "--" alone or "-x" is taken as a positional word.
    if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
      std::string name = w.substr(2), value;
      size_t eq = name.find('=');
      bool inline_value = eq != std::string::npos;
      if (inline_value) {
        value = name.substr(eq + 1);
        name.erase(eq);
      }
      bool takes_value = false, known = false;
      for (const std::string &o : cmd.options) {
        // "--limit=5" gives name "limit" and value "5", which matches "limit=" and so takes a
        // value. "--read-only" matches the flag "read-only".
        if (o == name || o == name + "=") {
          known = true;
          takes_value = o.back() == '=';
        }
      }
      if (!known) return refused(cmd.name, "unknown option " + w + "; usage: " + cmd.usage);
      if (takes_value && !inline_value) {
        // A value option as the last word has nothing to take.
        if (i + 1 >= words.size()) return refused(cmd.name, "--" + name + " needs a value");
        // The next word is taken as the value even if it starts with "--".
        value = words[++i];
      }
      if (!takes_value && inline_value) return refused(cmd.name, "--" + name + " takes no value");
      // Flags are stored with "", which has() still finds.
      a->options[name] = value;
    } else {
      a->args.push_back(w);
    }
  }
  int n = static_cast<int>(a->args.size());
  // Only positional words are counted against the bounds.
  if (n < cmd.min_args || n > cmd.max_args) return refused(cmd.name, std::string("usage: ") + cmd.usage);
  return true;
}

}  // namespace

bool run_command(session &s, const std::vector<std::string> &words) {
  if (words.empty()) return true;
  std::vector<std::string> named = words;
  // The lookup uses the normalized name; the unknown-command message below uses the word as typed.
  if (named[0] == "\\?") named[0] = "help";
  for (const command &cmd : commands()) {
    if (named[0] != cmd.name) continue;
    arguments a;
    if (!parse_arguments(cmd, named, &a)) return false;
    // Connecting comes after parsing, so a usage error never opens a connection.
    if (!cmd.local && !s.connect()) return false;
    return cmd.run(s, a);
  }
  return refused(words[0], "unknown command (try help or \\?)");
}

// A quit word counts only when it is the whole line.
bool is_quit(const std::vector<std::string> &words) {
  return words.size() == 1 && (words[0] == "quit" || words[0] == "exit" || words[0] == "\\q");
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const command &cmd : commands()) names.push_back(cmd.name);
  // Words accepted outside the table are added: quit for is_quit, and \? and \q.
  names.insert(names.end(), {"quit", "\\?", "\\q"});
  return names;
}

void print_commands(FILE *to) {
  fprintf(to, "Commands (they act on the current result set):\n");
  // The usage is padded to 40 columns so the help texts line up.
  for (const command &cmd : commands()) fprintf(to, "  %-40s %s\n", cmd.usage, cmd.help);
  fprintf(to, "  %-40s %s\n", "quit, exit, \\q", "end the session");
}
