// The text of each last-error code, from the one list of codes.
#ifndef TALVOR_CORE_ERROR_TEXT_H
#define TALVOR_CORE_ERROR_TEXT_H

// What talvor_error_text() returns for code (never null).
const char *error_code_text(int code);

#endif
