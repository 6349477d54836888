# Libraries the programs load on first use instead of linking them (platform/lazy_library.h): the name to
# load, and for the package the Debian package that holds it (dpkg-shlibdeps cannot see a library that is
# not linked).
include_guard(GLOBAL)

# zelvor_soname(<var> <library file>): the library's soname, as the linker would have recorded it.
function(zelvor_soname var library)
  find_program(ZELVOR_READELF NAMES ${CMAKE_READELF} readelf REQUIRED)
  execute_process(COMMAND ${ZELVOR_READELF} -d "${library}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "no soname in ${library}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# zelvor_package_of(<var> <library file> <fallback>): the package dpkg says holds the file, else fallback.
function(zelvor_package_of var library fallback)
  set(package ${fallback})
  find_program(DPKG_QUERY dpkg-query)
  if(DPKG_QUERY AND library)
    file(REAL_PATH "${library}" file)
    execute_process(COMMAND ${DPKG_QUERY} -S "${file}" OUTPUT_VARIABLE owner ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(owner MATCHES "^([a-z0-9.+-]+)(:[a-z0-9]+)?: ")
      set(package ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${var} ${package} PARENT_SCOPE)
endfunction()
