/*
 * Turns an error code into words by indexing the library's error list; a code out of range gets a
 * fixed text.
 */
#include "error_text.h"

#include <talvor/error_list.h>

namespace {

#define TALVOR_ERROR_WORDS(code, name, text, meaning, words) words,
const char *const texts[] = {TALVOR_ERROR_LIST(TALVOR_ERROR_WORDS)};
#undef TALVOR_ERROR_WORDS

}  // namespace

const char *error_text(int code) {
  if (code >= 0 && code < static_cast<int>(sizeof texts / sizeof texts[0])) return texts[code];
  return "unknown error";
}
