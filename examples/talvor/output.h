// How talvor prints rows of values: an aligned table for people, or CSV,
// TSV or JSON for programs. One place decides the format so every command
// that prints records prints them alike.
#ifndef TALVOR_EXAMPLES_TALVOR_OUTPUT_H
#define TALVOR_EXAMPLES_TALVOR_OUTPUT_H

#include <stdio.h>

#include <string>
#include <vector>

enum class output_format { table, csv, tsv, json };

// The format named by text ("table", "csv", "tsv", "json"). False when the
// name is none of them.
bool parse_output_format(const std::string &text, output_format *out);
const char *output_format_name(output_format f);

// Values with their column names; every row has one value per column.
struct grid {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

// Writes g to `to` in format f:
// - table: columns padded to their widest value and separated by " | ", a
//   dashed line under the names, control characters shown as \n, \t, \r or
//   \xNN so that a row stays on one line;
// - csv: RFC 4180, a header line, a value holding a comma, a quote, CR or
//   LF in quotes with its quotes doubled, lines ending in CRLF;
// - tsv: a header line, tab between values, LF after each line; a tab,
//   line feed, carriage return or backslash inside a value written as \t,
//   \n, \r or \\ (the text format of database COPY);
// - json: an array of objects, one per row, keyed by column name. Bytes
//   that are not UTF-8 become U+FFFD, since JSON text must be Unicode.
void print_grid(FILE *to, const grid &g, output_format f);

// The text shown in a table cell (see print_grid's table format).
std::string cell_text(const std::string &value);
// value as a JSON string, quotes included.
std::string json_string(const std::string &value);
// value as one CSV field.
std::string csv_field(const std::string &value);
// value as one TSV field.
std::string tsv_field(const std::string &value);

#endif
