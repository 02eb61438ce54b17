/*
 * Prints a grid of column names and rows of strings in one of four formats, chosen by print_grid:
 * a padded table, CSV, TSV or JSON. Each format escapes values its own way (cell_text, csv_field,
 * tsv_field, json_string). The table, TSV and JSON writers share short_escape for line feed, tab
 * and carriage return. Format names are parsed through output_format_name, so parsing and naming
 * stay in step.
 */
#include "output.h"

#include <algorithm>

namespace {

// Columns on a terminal: UTF-8 continuation bytes take none.
size_t display_width(const std::string &text) {
  // Counts every byte that is not a 10xxxxxx continuation byte, so UTF-8 "é" (two bytes) is one
  // column; a wide character still counts as one.
  size_t width = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++width;
  return width;
}

void print_padded(FILE *to, const std::string &text, size_t width) {
  fputs(text.c_str(), to);
  // Text already as wide as width or wider gets no padding.
  for (size_t w = display_width(text); w < width; ++w) fputc(' ', to);
}

void print_table_row(FILE *to, const std::vector<std::string> &cells, const std::vector<size_t> &widths) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) fputs(" | ", to);
    // The last column is not padded: no trailing blanks.
    if (i + 1 < cells.size()) {
      print_padded(to, cells[i], widths[i]);
    } else {
      fputs(cells[i].c_str(), to);
    }
  }
  fputc('\n', to);
}

void print_table(FILE *to, const grid &g) {
  std::vector<std::vector<std::string>> cells;
  cells.push_back(g.columns);
  for (const auto &row : g.rows) {
    std::vector<std::string> shown;
    for (const std::string &v : row) shown.push_back(cell_text(v));
    cells.push_back(shown);
  }
  // Widths come from the header and the escaped cells alike; cells past the number of columns are
  // left out.
  std::vector<size_t> widths(g.columns.size(), 0);
  for (const auto &row : cells)
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], display_width(row[i]));
  print_table_row(to, cells[0], widths);
  // The rule lines up under " | " with "-+-": widths 4 and 3 give "-----+----".
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) fputs("-+-", to);
    for (size_t w = 0; w < widths[i]; ++w) fputc('-', to);
  }
  fputc('\n', to);
  for (size_t r = 1; r < cells.size(); ++r) print_table_row(to, cells[r], widths);
}

void print_separated(FILE *to, const grid &g, std::string (*field)(const std::string &), const char *separator,
                     const char *line_end) {
  // Writes the header and every row the same way, each value passed through field.
  auto line = [&](const std::vector<std::string> &values) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) fputs(separator, to);
      fputs(field(values[i]).c_str(), to);
    }
    fputs(line_end, to);
  };
  line(g.columns);
  for (const auto &row : g.rows) line(row);
}

void print_json(FILE *to, const grid &g) {
  fputc('[', to);
  for (size_t r = 0; r < g.rows.size(); ++r) {
    fputs(r == 0 ? "\n  {" : ",\n  {", to);
    // Pairs names with values up to the shorter of the two; no rows prints "[]".
    for (size_t i = 0; i < g.columns.size() && i < g.rows[r].size(); ++i) {
      if (i > 0) fputs(", ", to);
      fprintf(to, "%s: %s", json_string(g.columns[i]).c_str(), json_string(g.rows[r][i]).c_str());
    }
    fputc('}', to);
  }
  fputs(g.rows.empty() ? "]\n" : "\n]\n", to);
}

// The length of the well-formed UTF-8 sequence at p (at most n bytes), or
// 0 when it is not one: overlong forms, surrogates and code points past
// U+10FFFF are not.
size_t utf8_sequence(const unsigned char *p, size_t n) {
  unsigned char c = p[0];
  size_t len;
  unsigned long cp;
  if (c < 0x80) return 1;
  // C0 and C1 lead bytes are left out, as every two-byte form they start is overlong.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Three- and four-byte forms of small code points are overlong: E0 80 80 decodes to 0 and is
  // refused; F4 90 80 80 gives 0x110000, caught below.
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp > 0x10FFFF) return 0;
  return len;
}

// The backslash escape of a line feed, tab or carriage return, which every
// format writes alike; null for any other character.
const char *short_escape(char c) {
  switch (c) {
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\r': return "\\r";
    default: return nullptr;
  }
}

}  // namespace

bool parse_output_format(const std::string &text, output_format *out) {
  static const output_format all[] = {output_format::table, output_format::csv, output_format::tsv,
                                      output_format::json};
  for (output_format f : all) {
    if (text == output_format_name(f)) {
      *out = f;
      return true;
    }
  }
  return false;
}

const char *output_format_name(output_format f) {
  switch (f) {
    case output_format::csv: return "csv";
    case output_format::tsv: return "tsv";
    case output_format::json: return "json";
    // Table falls through to the return below, which also names any value outside the enumeration.
    case output_format::table: break;
  }
  return "table";
}

std::string cell_text(const std::string &value) {
  std::string out;
  for (unsigned char c : value) {
    if (const char *e = short_escape(static_cast<char>(c))) {
      out += e;
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string json_string(const std::string &value) {
  std::string out = "\"";
  const unsigned char *p = reinterpret_cast<const unsigned char *>(value.data());
  size_t n = value.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c >= 0x80) {
      size_t len = utf8_sequence(p + i, n - i);
      if (len == 0) {
        // A bad byte is replaced and skipped alone, so the next byte may start a good sequence.
        out += "\xEF\xBF\xBD";  // U+FFFD
        ++i;
      } else {
        out.append(value, i, len);
        i += len;
      }
      continue;
    }
    if (const char *e = short_escape(static_cast<char>(c))) {
      out += e;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

std::string csv_field(const std::string &value) {
  // Only a comma, quote, carriage return or line feed forces quoting; a quote inside is doubled,
  // so a"b becomes "a""b".
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string tsv_field(const std::string &value) {
  std::string out;
  for (char c : value) {
    if (const char *e = short_escape(c)) {
      out += e;
    } else if (c == '\\') {
      // Doubling the backslash keeps escapes apart: a real backslash followed by n becomes \\n,
      // not \n.
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

void print_grid(FILE *to, const grid &g, output_format f) {
  switch (f) {
    // CSV lines end in carriage return and line feed, TSV lines in line feed alone.
    case output_format::csv: print_separated(to, g, csv_field, ",", "\r\n"); break;
    case output_format::tsv: print_separated(to, g, tsv_field, "\t", "\n"); break;
    case output_format::json: print_json(to, g); break;
    case output_format::table: print_table(to, g); break;
  }
}
