// The texts of the last-error codes.
#include "error_text.h"

#include "talvor/error_list.h"

namespace {
// The texts are indexed by code, so the list must count from 0 without gaps.
#define TALVOR_ERROR_CODE(code, name, text, meaning, words) code,
constexpr int listed_codes[] = {TALVOR_ERROR_LIST(TALVOR_ERROR_CODE)};
#undef TALVOR_ERROR_CODE
constexpr bool codes_count_from_zero() {
  for (int i = 0; i < (int)(sizeof listed_codes / sizeof listed_codes[0]); i++)
    if (listed_codes[i] != i) return false;
  return true;
}
static_assert(codes_count_from_zero(), "talvor/error_list.h: codes must run 0, 1, 2, ... in order");
}  // namespace

const char *error_code_text(int code) {
#define TALVOR_ERROR_TEXT(code, name, text, meaning, words) text,
  static const char *const texts[] = {TALVOR_ERROR_LIST(TALVOR_ERROR_TEXT)};
#undef TALVOR_ERROR_TEXT
  if (code >= 0 && code < (int)(sizeof texts / sizeof texts[0])) return texts[code];
  return "unknown error code";
}
