// The data directory: checked before serving, made for the demo.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "data_dir.h"
#include "server.h"

int check_data_dir(const std::string &dir, std::string *error) {
  struct stat st;
  // A missing directory gets its own message, and every other stat failure reports its errno text.
  if (stat(dir.c_str(), &st) != 0) {
    *error = errno == ENOENT ? "data directory " + dir + " does not exist"
                             : "data directory " + dir + " cannot be read: " + strerror(errno);
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "data directory " + dir + " is not a directory";
    return 0;
  }
  // Opening the directory shows that the process may read its listing, which stat alone does not.
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) {
    *error = "data directory " + dir + " cannot be read: " + strerror(errno);
    return 0;
  }
  closedir(d);
  return 1;
}

int make_directories(const std::string &dir, std::string *error) {
  // Every prefix ending before a '/', then the whole path.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    // EEXIST is accepted even when a file has that name, so the final stat decides.
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = "cannot create " + part + ": " + strerror(errno);
      return 0;
    }
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = dir + " is not a directory";
    return 0;
  }
  return 1;
}
