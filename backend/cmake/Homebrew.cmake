# Homebrew on macOS: zstd's static library is linked into the app; openssl@3 and
# libarchive are keg-only (not linked into Homebrew's
# prefix, so that they do not shadow the system's), so find_package() and pkg-config are
# told where they are. libcurl comes from the macOS SDK. A prefix given on the command
# line (-DCMAKE_PREFIX_PATH=...) is searched first.
find_program(TAVON_BREW brew PATHS /opt/homebrew/bin /usr/local/bin)
if(NOT TAVON_BREW)
  return()
endif()
foreach(formula openssl@3 libarchive zstd)
  execute_process(COMMAND ${TAVON_BREW} --prefix ${formula}
    OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND IS_DIRECTORY "${prefix}")
    # pkg_check_modules() also looks in <prefix>/lib/pkgconfig of these, which cpp-httplib's
    # pkg-config file needs for the OpenSSL it requires.
    list(APPEND CMAKE_PREFIX_PATH "${prefix}")
  endif()
endforeach()
