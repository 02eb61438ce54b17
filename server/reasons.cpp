// Texts of refusals, bounded and on one line.
#include "reasons.h"

#include <sqlite3.h>
#include <stdio.h>

namespace {

// A name longer than this is cut in a reason.
const size_t max_quoted_bytes = 200;

// text when it fits in n bytes; else its longest prefix that does not end
// inside a UTF-8 character, with "...", within n bytes.
std::string cut(const std::string &text, size_t n) {
  if (text.size() <= n) return text;
  size_t end = n > 3 ? n - 3 : 0;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

}  // namespace

std::string quoted(const std::string &text) { return "'" + cut(text, max_quoted_bytes) + "'"; }

std::string count_of(long long n, const char *noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

std::string reason_text(const std::string &reason) {
  std::string out;
  for (char c : reason) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return cut(out, max_reason_bytes);
}

std::string database_message(sqlite3 *db) {
  const char *m = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  return m != nullptr ? m : "the database failed";
}
