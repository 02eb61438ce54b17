// Directories of the server's data.
#ifndef TALVOR_SERVER_DATA_DIR_H
#define TALVOR_SERVER_DATA_DIR_H

#include <string>

// Creates dir and any missing parents. 1 when dir is a directory after it,
// else 0 with a message in *error.
int make_directories(const std::string &dir, std::string *error);

#endif
