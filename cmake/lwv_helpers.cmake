# Collects the .cc files below `dir` (recursively) into `out`, leaving out
# the files whose path matches `exclude_regex` when one is given.
function(lwv_collect_sources out dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cc" "${dir}/*.c")
  if(ARGC GREATER 2)
    list(FILTER sources EXCLUDE REGEX "${ARGV2}")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# A static library of every source below the current folder.
function(lwv_area_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "" ${ARGN})
  if(ARG_EXCLUDE)
    lwv_collect_sources(sources "${CMAKE_CURRENT_SOURCE_DIR}" "${ARG_EXCLUDE}")
  else()
    lwv_collect_sources(sources "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_library(${name} STATIC ${sources})
endfunction()
