/* Talvor client library: the codes of the last error, as TalvorError() and
 * talvor_error() return them. Usable from C and C++; talvor_error_text()
 * describes each. The codes, their names and their descriptions are listed
 * once, in talvor/error_list.h. */
#ifndef TALVOR_ERRORS_H
#define TALVOR_ERRORS_H

#include "talvor/error_list.h"

#define TALVOR_ERROR_ENUMERATOR(code, name, text, meaning, words) name = code,
enum talvor_error_code { TALVOR_ERROR_LIST(TALVOR_ERROR_ENUMERATOR) };
#undef TALVOR_ERROR_ENUMERATOR

#endif
