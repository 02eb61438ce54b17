# i686 Windows build with mingw-w64. Tests run under 32-bit Wine (Debian's
# wine32:i386, its loader /usr/lib/wine/wine) in a 32-bit Wine prefix, where
# the kernel can execute i386 programs; where it cannot (or wine32 is not
# installed) the build is compiled and its DLLs' files checked, not run.
set(TALVOR_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-wine.cmake)

find_program(TALVOR_WINE32 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
set(_talvor_wine32_rc 1)
if(TALVOR_WINE32)
  # The loader is an i386 program itself: starting it shows whether this
  # kernel runs 32-bit programs ("Exec format error" where it does not).
  execute_process(COMMAND "${TALVOR_WINE32}" --version
    RESULT_VARIABLE _talvor_wine32_rc OUTPUT_QUIET ERROR_QUIET)
endif()
if(_talvor_wine32_rc EQUAL 0)
  talvor_mingw_wine_emulator("${TALVOR_WINE32}" win32)
else()
  # No runner: none left from an earlier configure either (scripts/test.sh
  # reads its presence).
  file(REMOVE "${CMAKE_BINARY_DIR}/wine-run.sh")
endif()
