/* Talvor client library: its version, written here and nowhere else. The
 * build reads these three numbers for everything else that carries the
 * version (the shared library's file name, pkg-config and CMake packages,
 * the programs' --version, every language module's metadata).
 * Usable from C and C++. */
#ifndef TALVOR_VERSION_H
#define TALVOR_VERSION_H

#define TALVOR_VERSION_MAJOR 0
#define TALVOR_VERSION_MINOR 2
#define TALVOR_VERSION_PATCH 0

/* "MAJOR.MINOR.PATCH", a string literal made from the numbers above. */
#define TALVOR_VERSION_TEXT_(major, minor, patch) #major "." #minor "." #patch
#define TALVOR_VERSION_TEXT(major, minor, patch) TALVOR_VERSION_TEXT_(major, minor, patch)
#define TALVOR_VERSION TALVOR_VERSION_TEXT(TALVOR_VERSION_MAJOR, TALVOR_VERSION_MINOR, TALVOR_VERSION_PATCH)

#endif
