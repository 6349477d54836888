# Compiler hardening and sanitizers for every target (through zelvor_options).
#
# ZELVOR_HARDENING: the flags Debian builds its packages with (dpkg-buildflags, every hardening
# feature on): stack protector, fortified libc calls, format-string checks, read-only relocations
# bound at start, position-independent executables. The programs parse what servers, DNS answers
# and web pages send, so the release and the test builds both carry them.
# ZELVOR_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer without recovery (first report
# ends the program), for the sanitizer lane; it replaces hardening, whose fortified calls would
# hide accesses from AddressSanitizer.
# ZELVOR_FUZZ: the libFuzzer harnesses of fuzz/ (clang only); everything is built with the sanitizers
# and the coverage libFuzzer follows.
option(ZELVOR_HARDENING "Build with Debian's hardening flags" ON)
option(ZELVOR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZELVOR_FUZZ "Build the libFuzzer harnesses (clang; implies the sanitizers)" OFF)

if(ZELVOR_SANITIZE OR ZELVOR_FUZZ)
  set(zelvor_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(ZELVOR_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(FATAL_ERROR "ZELVOR_FUZZ needs clang (cmake -DCMAKE_CXX_COMPILER=clang++)")
    endif()
    list(APPEND zelvor_sanitize_flags -fsanitize=fuzzer-no-link)
  endif()
  target_compile_options(zelvor_options INTERFACE ${zelvor_sanitize_flags})
  target_link_options(zelvor_options INTERFACE -fsanitize=address,undefined)
elseif(ZELVOR_HARDENING)
  # dpkg-buildflags where it exists; the same values elsewhere. Optimisation and debug information stay
  # with the build type, and the source path map is left out (it only serves reproducible builds).
  set(cppflags -D_FORTIFY_SOURCE=2)
  set(cxxflags -fstack-protector-strong -Wformat -Werror=format-security)
  set(ldflags -Wl,-z,relro -Wl,-z,now)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                              ${DPKG_BUILDFLAGS} --get ${kind}
                      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
      endif()
      separate_arguments(value UNIX_COMMAND "${value}")
      list(FILTER value EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
      string(TOLOWER ${kind} var)
      set(${var} ${value})
    endforeach()
  endif()
  # _FORTIFY_SOURCE needs optimisation: a Debug build goes without it rather than warn in every file.
  list(TRANSFORM cppflags REPLACE "^(-D_FORTIFY_SOURCE=.*)$" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
  target_compile_options(zelvor_options INTERFACE ${cppflags} ${cxxflags})
  # Qt's targets already compile everything as position-independent code (-fPIC); programs are linked as
  # position-independent executables (Debian's compiler does so by default, other compilers are told).
  target_link_options(zelvor_options INTERFACE ${ldflags} $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>)
endif()
