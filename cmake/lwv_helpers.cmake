# Collects the .cc files below `dir` (recursively) into `out`, leaving out
# the files whose path matches `exclude_regex` when one is given.
function(lwv_collect_sources out dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cc" "${dir}/*.c")
  if(ARGC GREATER 2)
    list(FILTER sources EXCLUDE REGEX "${ARGV2}")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# A static library of every source below the current folder; when there is
# none yet the target is an interface library, so dependents link either way.
function(lwv_area_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "" ${ARGN})
  if(ARG_EXCLUDE)
    lwv_collect_sources(sources "${CMAKE_CURRENT_SOURCE_DIR}" "${ARG_EXCLUDE}")
  else()
    lwv_collect_sources(sources "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  set_property(GLOBAL PROPERTY ${name}_SCOPE ${scope})
endfunction()

function(lwv_area_link name)
  get_property(scope GLOBAL PROPERTY ${name}_SCOPE)
  target_link_libraries(${name} ${scope} ${ARGN})
endfunction()

function(lwv_area_include name)
  get_property(scope GLOBAL PROPERTY ${name}_SCOPE)
  target_include_directories(${name} ${scope} ${ARGN})
endfunction()
