# The export files (.def) of the Windows DLLs, generated from core/api_list.h
# at configure time, so the DLLs, the SWIG declarations and the library
# cannot drift apart. A .def file is the only thing that decides what a DLL
# exports: the sources mark nothing with dllexport.
#
#   talvor_generate_def(OUTPUT file LIBRARY name FACE flat|java|csharp|perl)
#
# On i686 every export but Perl's boot function is stdcall; the internal name
# of a stdcall function carries "@" and its arguments' bytes (4 for each
# int, pointer or JNI reference), and the .def names it without the leading
# underscore the linker adds. x86_64 has one calling convention and no
# decoration: there every export is the plain name.
#
#   flat    talvor_shared_api.dll: Talvor<Name> for each public function,
#           plain names, ordinals in alphabetical order; TalvorDll<Name> in
#           faces/native/talvor_dll.cpp behind each. Each function that
#           returns a text also has Alt<Name>, which copies the text into
#           the caller's buffer: its parameters and (int size, char *buffer).
#           After them, with the next ordinal, talvor_version (the DLL's
#           version text; talvor_dll_version behind it).
#   java    talvor_java_api.dll: the JNI methods of talvor_java_apiJNI
#           (environment and class, then the function's parameters),
#           exported as _Java_talvor_1java_1apiJNI_Talvor<Name>@<bytes>, the
#           name a 32-bit JVM looks for.
#   csharp  talvor_csharp_api.dll: _CSharp_Talvor<Name>@<bytes> and the three
#           callback registrations, the names platform invoke looks for.
#   perl    talvor_perl_api.dll: the boot function only.
include(${CMAKE_CURRENT_LIST_DIR}/TalvorApiList.cmake)

# One export line: NAME exported for the function INTERNAL taking ARGS
# arguments of 4 bytes (stdcall on i686), EXTRA appended (an ordinal).
function(_talvor_def_line out exported internal args underscore extra)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    math(EXPR bytes "${args} * 4")
    if(underscore)
      set(exported "_${exported}@${bytes}")
    endif()
    set(line "${exported} = ${internal}@${bytes}")
  else()
    set(line "${exported} = ${internal}")
  endif()
  if(NOT extra STREQUAL "")
    string(APPEND line " ${extra}")
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

function(talvor_generate_def)
  cmake_parse_arguments(D "" "OUTPUT;LIBRARY;FACE" "" ${ARGN})
  talvor_read_api_list(api)
  set(lines)
  if(D_FACE STREQUAL "flat")
    set(exports)
    foreach(name IN LISTS api_NAMES)
      list(APPEND exports ${name})
      set(args_${name} ${api_${name}_COUNT})
      if(api_${name}_RESULT STREQUAL "char *")
        list(APPEND exports Alt${name})
        math(EXPR args_Alt${name} "${api_${name}_COUNT} + 2")
      endif()
    endforeach()
    list(SORT exports)
    set(ordinal 0)
    foreach(name IN LISTS exports)
      math(EXPR ordinal "${ordinal} + 1")
      _talvor_def_line(line Talvor${name} TalvorDll${name} ${args_${name}} FALSE "@${ordinal}")
      list(APPEND lines "${line}")
    endforeach()
    # Added after the list's functions, so that their ordinals stay.
    math(EXPR ordinal "${ordinal} + 1")
    _talvor_def_line(line talvor_version talvor_dll_version 0 FALSE "@${ordinal}")
    list(APPEND lines "${line}")
  elseif(D_FACE STREQUAL "java")
    foreach(name IN LISTS api_NAMES)
      set(jni Java_talvor_1java_1apiJNI_Talvor${name})
      math(EXPR args "${api_${name}_COUNT} + 2")
      _talvor_def_line(line ${jni} ${jni} ${args} TRUE "")
      list(APPEND lines "${line}")
    endforeach()
  elseif(D_FACE STREQUAL "csharp")
    foreach(name IN LISTS api_NAMES)
      _talvor_def_line(line CSharp_Talvor${name} CSharp_Talvor${name} ${api_${name}_COUNT} TRUE "")
      list(APPEND lines "${line}")
    endforeach()
    # Eleven exception callbacks, three argument exception callbacks, one
    # string callback.
    foreach(registration IN ITEMS ExceptionCallbacks:11 ExceptionArgumentCallbacks:3 StringCallback:1)
      string(REPLACE ":" ";" registration "${registration}")
      list(GET registration 0 what)
      list(GET registration 1 args)
      set(fn SWIGRegister${what}_talvor_csharp_api)
      _talvor_def_line(line ${fn} ${fn} ${args} TRUE "")
      list(APPEND lines "${line}")
    endforeach()
  elseif(D_FACE STREQUAL "perl")
    # The boot function is Perl's own calling convention (cdecl): no
    # decoration.
    list(APPEND lines "boot_talvor_perl_api")
  else()
    message(FATAL_ERROR "talvor_generate_def: unknown FACE ${D_FACE}")
  endif()
  list(SORT lines)
  string(REPLACE ";" "\n" body "${lines}")
  set(out "; Generated from core/api_list.h by cmake/TalvorWindowsExports.cmake: do not edit.\n")
  string(APPEND out "LIBRARY ${D_LIBRARY}\nEXPORTS\n${body}\n")
  file(CONFIGURE OUTPUT ${D_OUTPUT} CONTENT "${out}" @ONLY)
endfunction()
