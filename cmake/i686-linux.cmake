# i686 build on an x86_64 host with g++ -m32. Where the kernel executes
# 32-bit programs (most x86_64 kernels do), the tests run natively; where it
# cannot, under qemu-i386 (user-mode emulation), which emulates neither
# signals aimed at threads nor fork in a threaded process faithfully.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")

if(NOT DEFINED TALVOR_I386_NATIVE)
  # A 32-bit program built and started here tells whether the kernel runs it.
  set(_probe_dir "${CMAKE_BINARY_DIR}/i386-probe")
  file(WRITE "${_probe_dir}/probe.c" "int main(void) { return sizeof(void *) == 4 ? 0 : 1; }\n")
  execute_process(COMMAND gcc -m32 "${_probe_dir}/probe.c" -o "${_probe_dir}/probe"
                  RESULT_VARIABLE _built OUTPUT_QUIET ERROR_QUIET)
  set(_native OFF)
  if(_built EQUAL 0)
    execute_process(COMMAND "${_probe_dir}/probe" RESULT_VARIABLE _ran OUTPUT_QUIET ERROR_QUIET)
    if(_ran EQUAL 0)
      set(_native ON)
    endif()
  endif()
  set(TALVOR_I386_NATIVE ${_native} CACHE BOOL "The kernel runs i386 programs (no emulator needed)")
endif()
if(NOT TALVOR_I386_NATIVE)
  find_program(TALVOR_QEMU_I386 qemu-i386)
  if(TALVOR_QEMU_I386)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVOR_QEMU_I386})
  endif()
endif()
