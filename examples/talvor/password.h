// Asking for a password on the terminal without showing it.
#ifndef TALVOR_EXAMPLES_TALVOR_PASSWORD_H
#define TALVOR_EXAMPLES_TALVOR_PASSWORD_H

#include <string>

// Writes prompt to the controlling terminal and reads a line from it with
// echo off (restored afterwards, also when Ctrl-C ends the read). False
// when the process has no terminal or the read failed; *out is then
// untouched.
bool ask_password(const std::string &prompt, std::string *out);

#endif
