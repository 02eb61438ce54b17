// The flat Windows DLL talvor_shared_api.dll: each public function as a
// stdcall function with C linkage, and the two buffer variants of the
// functions that return a text. The functions are named TalvorDll<Name>
// here (the C++ functions Talvor<Name> already own the plain names); the
// generated .def file exports each under its plain name, with its ordinal.
// Besides them, talvor_version: the DLL's version text.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <talvor/api.h>

#define TALVOR_API(result, name, parameters, arguments) \
  extern "C" result __stdcall TalvorDll##name parameters { return Talvor##name arguments; }
#include "api_list.h"

namespace {

// A copy of text into buffer as strncpy makes it: at most size bytes, the
// rest of the buffer NUL. Returns the length of what the buffer now holds,
// measured within its size bytes: size itself when the text filled the
// buffer and left it unterminated.
int copy_into(char *buffer, int size, const char *text) {
  size_t capacity = static_cast<size_t>(size);
  strncpy(buffer, text, capacity);
  const void *nul = memchr(buffer, '\0', capacity);
  return nul ? static_cast<int>(static_cast<const char *>(nul) - buffer) : size;
}

}  // namespace

// The value of field, copied into buffer (size bytes). -1 without asking
// the server when there is no room for a text (no buffer, size 1 or less),
// and when the value could not be had at all; otherwise the length of the
// text in buffer, which is size when the value did not fit (the buffer is
// then full and not terminated).
extern "C" int __stdcall TalvorDllAltGetValue(int handle, char *field, int size, char *buffer) {
  if (!buffer || size <= 1) return -1;
  char *value = TalvorGetValue(handle, field);
  if (!value) return -1;
  int length = copy_into(buffer, size, value);
  free(value);
  return length;
}

// The program's answer, copied into buffer (size bytes). -1 as for
// TalvorDllAltGetValue; otherwise the full length of the answer, so a
// result of size or more says the buffer holds only its first size bytes
// (and is not terminated).
extern "C" int __stdcall TalvorDllAltRunProgram(int handle, char *program, char *argument, int flag, int size,
                                                char *buffer) {
  if (!buffer || size <= 1) return -1;
  char *answer = TalvorRunProgram(handle, program, argument, flag);
  if (!answer) return -1;
  size_t full = strlen(answer);
  copy_into(buffer, size, answer);
  free(answer);
  return full > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(full);
}

// TALVOR_VERSION of this DLL, a static text, so a program can tell which
// release it loaded. Exported as talvor_version: stdcall like the rest, and
// with no arguments a cdecl caller calls it the same way.
extern "C" const char *__stdcall talvor_dll_version(void) { return TALVOR_VERSION; }
