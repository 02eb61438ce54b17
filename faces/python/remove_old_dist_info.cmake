# Run by cmake --install before the Python package's metadata is installed:
# removes the talvor-VERSION.dist-info folders of other versions from the
# installation's package directory, where importlib.metadata and pip would
# find them beside the new one. Other distributions' folders stay (their
# normalised names never hold a "-" before the version). Relative
# directories are below the prefix of this installation.
#
#   _talvor_python_dir   the package directory
#   _talvor_dist_info    the folder being installed (talvor-0.2.0.dist-info)
if(NOT IS_ABSOLUTE "${_talvor_python_dir}")
  set(_talvor_python_dir "${CMAKE_INSTALL_PREFIX}/${_talvor_python_dir}")
endif()
file(GLOB _talvor_found LIST_DIRECTORIES true "$ENV{DESTDIR}${_talvor_python_dir}/talvor-*.dist-info")
foreach(_dir IN LISTS _talvor_found)
  get_filename_component(_name "${_dir}" NAME)
  if(_name MATCHES "^talvor-[^-]+\\.dist-info$" AND NOT _name STREQUAL _talvor_dist_info)
    message(STATUS "Removing: ${_dir}")
    file(REMOVE_RECURSE "${_dir}")
  endif()
endforeach()
