# talvor_mingw_wine_emulator(LOADER ARCH): runs this build's Windows programs
# under the Wine loader LOADER (a program path), quietly, in a Wine prefix of
# this build directory's own (ARCH win32 or win64, Wine's WINEARCH) so no
# earlier state leaks in. Sets CMAKE_CROSSCOMPILING_EMULATOR.
function(talvor_mingw_wine_emulator loader arch)
  set(run "${CMAKE_BINARY_DIR}/wine-run.sh")
  file(WRITE "${run}"
    "#!/bin/sh\n"
    "# Runs a Windows program of this build under Wine (${arch} prefix), quietly.\n"
    "WINEPREFIX='${CMAKE_BINARY_DIR}/wineprefix' WINEARCH=${arch} WINEDEBUG=-all exec '${loader}' \"$@\"\n")
  file(CHMOD "${run}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${run}" PARENT_SCOPE)
endfunction()
