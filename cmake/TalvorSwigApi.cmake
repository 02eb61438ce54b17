# Writes the public functions of core/api_list.h as SWIG declarations in the
# order the language modules register them: OUTPUT with unnamed parameters
# (so generated usage texts show types, as "TalvorClose(int);"), and
# NAMED_OUTPUT with the list's parameter names, for languages whose
# generated methods show them (Java, C#).
#
#   talvor_generate_swig_api(OUTPUT file NAMED_OUTPUT file)
#
# The order is the faces' own; the set of functions comes from the list, and
# configuring fails if the two ever differ, so the modules cannot drift from
# the library.
set(TALVOR_FACE_ORDER
  Search Close SetCurrentPosition GetCurrentPosition Total Sort Locked GetValue SetValue
  CreateNewRecord RemoveRecord DeleteRecord RunProgram SubSet Parent Connect Disconnect Reparent
  # Beyond the traditional 18: the last-error code, so that a failed call
  # without a result can be seen.
  Error)

include(${CMAKE_CURRENT_LIST_DIR}/TalvorApiList.cmake)

function(talvor_generate_swig_api)
  cmake_parse_arguments(G "" "OUTPUT;NAMED_OUTPUT" "" ${ARGN})
  talvor_read_api_list(api)
  set(names ${api_NAMES})
  foreach(name IN LISTS names)
    string(REPLACE ";" ", " types "${api_${name}_TYPES}")
    set(decl_${name} "${api_${name}_RESULT} Talvor${name}(${types});")
    string(REPLACE "* Talvor" "*Talvor" decl_${name} "${decl_${name}}")
    set(named_${name} "${api_${name}_RESULT} Talvor${name}(${api_${name}_PARAMS});")
    string(REPLACE "* Talvor" "*Talvor" named_${name} "${named_${name}}")
  endforeach()

  set(expected ${TALVOR_FACE_ORDER})
  list(SORT expected)
  set(found ${names})
  list(SORT found)
  if(NOT expected STREQUAL found)
    message(FATAL_ERROR "core/api_list.h lists ${found}, but the faces register ${expected}")
  endif()

  foreach(kind IN ITEMS decl named)
    set(out "// Generated from core/api_list.h by cmake/TalvorSwigApi.cmake: do not edit.\n")
    string(APPEND out "// The public functions, in the order the modules register them.\n")
    foreach(name IN LISTS TALVOR_FACE_ORDER)
      string(APPEND out "${${kind}_${name}}\n")
    endforeach()
    if(kind STREQUAL decl)
      file(CONFIGURE OUTPUT ${G_OUTPUT} CONTENT "${out}" @ONLY)
    else()
      file(CONFIGURE OUTPUT ${G_NAMED_OUTPUT} CONTENT "${out}" @ONLY)
    endif()
  endforeach()
endfunction()
