/*
 * Builds a grid from a set's records by moving the set's current position from 1 up to the number
 * shown and reading each field there. The position current before is restored afterwards, and the
 * grid is printed only when every read succeeded, followed by info lines when the records were cut
 * short or there were none.
 */
#include "table.h"

#include <stdio.h>

#include <talvor/api.h>
#include "output.h"
#include "session.h"

bool print_records(session &s, const std::string &command, int handle, const std::vector<std::string> &fields,
                   long limit) {
  int total = TalvorTotal(handle);
  if (total < 0) return failed(command, "cannot count the records", TalvorError());
  // 0 when the set has no current record.
  int was_at = TalvorGetCurrentPosition(handle);
  if (was_at < 0) return failed(command, "cannot read the current position", TalvorError());

  bool numbered = s.options().format == output_format::table;
  // With 25 records, limit 10 shows 10, while limit 0 or 40 shows all 25.
  long shown = limit > 0 && limit < total ? limit : total;
  grid g;
  if (numbered) g.columns.push_back("#");
  for (const std::string &f : fields) g.columns.push_back(f);

  bool ok = true;
  for (long pos = 1; pos <= shown && ok; ++pos) {
    TalvorSetCurrentPosition(handle, static_cast<int>(pos));
    if (TalvorError() != 0) {
      ok = failed(command, "cannot move to record " + std::to_string(pos), TalvorError());
      break;
    }
    std::vector<std::string> row;
    if (numbered) row.push_back(std::to_string(pos));
    for (const std::string &f : fields) {
      c_text field(f);
      std::string value = take_text(TalvorGetValue(handle, field.get()));
      if (TalvorError() != 0) {
        ok = failed(command, "cannot read " + f + " of record " + std::to_string(pos), TalvorError());
        break;
      }
      row.push_back(value);
    }
    // Only complete rows are kept.
    if (ok) g.rows.push_back(row);
  }
  // A position of 0 means no record was current, so there is nothing to move back to.
  if (was_at > 0) {
    TalvorSetCurrentPosition(handle, was_at);
    // A failure here is reported only when nothing failed before, so the first error is the one
    // shown.
    if (ok && TalvorError() != 0)
      ok = failed(command, "cannot move back to record " + std::to_string(was_at), TalvorError());
  }
  if (!ok) return false;

  print_grid(stdout, g, s.options().format);
  if (shown < total) s.info("(%ld of %d records shown)\n", shown, total);
  if (total == 0) s.info("(no records)\n");
  return true;
}
