# x86_64 Windows build with mingw-w64. Tests run under wine64, each build
# directory with a Wine prefix of its own so no earlier state leaks in.
set(TALVOR_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-wine.cmake)

find_program(TALVOR_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TALVOR_WINE64)
  find_program(TALVOR_WINE64 wine64)
endif()
if(TALVOR_WINE64)
  talvor_mingw_wine_emulator("${TALVOR_WINE64}" win64)
endif()
