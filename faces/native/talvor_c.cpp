// The C interface: each function calls the public function of the same
// operation. The library reads its text arguments and keeps no pointer to
// them, so const texts are passed on as they are; only set-value, which
// trims its value in place, is given a copy.
#include <stdlib.h>
#include <string.h>

#include <talvor/talvor.h>

#include "inner.h"
#include "state.h"

namespace {
char *text(const char *t) { return const_cast<char *>(t); }
}  // namespace

int talvor_connect(const char *address) { return TalvorConnect(text(address)); }
void talvor_disconnect(void) { TalvorDisconnect(); }
int talvor_error(void) { return TalvorError(); }

int talvor_search(const char *application, const char *form, int option1, int option2,
                  const char *search_text, const char *user, const char *password) {
  return TalvorSearch(text(application), text(form), option1, option2, text(search_text), text(user),
                      text(password));
}

void talvor_close(int handle) { TalvorClose(handle); }
int talvor_total(int handle) { return TalvorTotal(handle); }
void talvor_set_current_position(int handle, int position) { TalvorSetCurrentPosition(handle, position); }
int talvor_get_current_position(int handle) { return TalvorGetCurrentPosition(handle); }
int talvor_locked(int handle) { return TalvorLocked(handle); }
char *talvor_get_value(int handle, const char *field) { return TalvorGetValue(handle, text(field)); }

void talvor_set_value(int handle, const char *field, const char *value) {
  char *copy = nullptr;
  if (value) {
    copy = strdup(value);
    if (!copy) {
      // Nothing is sent: the caller's value must not be replaced by another.
      global_error = talvor_err_memory;
      return;
    }
  }
  TalvorSetValue(handle, text(field), copy);
  free(copy);
}

void talvor_create_new_record(int handle) { TalvorCreateNewRecord(handle); }
void talvor_remove_record(int handle) { TalvorRemoveRecord(handle); }
void talvor_delete_record(int handle) { TalvorDeleteRecord(handle); }
void talvor_sort(int handle, const char *sort_text) { TalvorSort(handle, text(sort_text)); }
int talvor_subset(int handle, const char *subset_name) { return TalvorSubSet(handle, text(subset_name)); }
int talvor_parent(int handle) { return TalvorParent(handle); }

void talvor_reparent(int handle, const char *subset_name, int target) {
  TalvorReparent(handle, text(subset_name), target);
}

char *talvor_run_program(int handle, const char *program, const char *argument, int flag) {
  return TalvorRunProgram(handle, text(program), text(argument), flag);
}

void talvor_free(void *t) { free(t); }

// The texts are indexed by code, so the list must count from 0 without gaps.
#define TALVOR_ERROR_CODE(code, name, text, meaning, words) code,
static constexpr int listed_codes[] = {TALVOR_ERROR_LIST(TALVOR_ERROR_CODE)};
#undef TALVOR_ERROR_CODE
static constexpr bool codes_count_from_zero() {
  for (int i = 0; i < (int)(sizeof listed_codes / sizeof listed_codes[0]); i++)
    if (listed_codes[i] != i) return false;
  return true;
}
static_assert(codes_count_from_zero(), "talvor/error_list.h: codes must run 0, 1, 2, ... in order");

const char *talvor_error_text(int code) {
#define TALVOR_ERROR_TEXT(code, name, text, meaning, words) text,
  static const char *const texts[] = {TALVOR_ERROR_LIST(TALVOR_ERROR_TEXT)};
#undef TALVOR_ERROR_TEXT
  if (code >= 0 && code < (int)(sizeof texts / sizeof texts[0])) return texts[code];
  return "unknown error code";
}

const char *talvor_version(void) { return TALVOR_VERSION; }
