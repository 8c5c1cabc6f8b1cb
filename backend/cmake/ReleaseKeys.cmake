# The release keys built into the launcher: it installs only manifests signed by one of
# them. TAVON_RELEASE_KEYS lists PEM public-key files (relative ones are taken from the
# build folder); with none, the launcher checks no signature. Writes
# generated/release_keys.cpp. The key pair of TAVON_LOCAL_RELEASE_KEY is made with the
# openssl program, never committed: scripts/run.sh and scripts/test.sh use one each.

set(TAVON_RELEASE_KEYS "" CACHE STRING
  "Public keys (PEM files, ;-separated) whose signatures the launcher accepts on a manifest")

set(TAVON_LOCAL_RELEASE_KEY "" CACHE PATH
  "Development and test builds: a folder with a key pair of this machine's own (made when missing), whose public key is built in and with which the tests sign")

# Makes a P-256 key pair in `dir` (release.key, owner-only, and release.pub) unless its
# public key is there already.
function(tavon_make_key_pair dir)
  if(EXISTS ${dir}/release.pub)
    return()
  endif()
  find_program(TAVON_OPENSSL openssl REQUIRED)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${TAVON_OPENSSL} genpkey -algorithm EC
      -pkeyopt ec_paramgen_curve:P-256 -out ${dir}/release.key
    RESULT_VARIABLE made_key)
  file(CHMOD ${dir}/release.key PERMISSIONS OWNER_READ OWNER_WRITE)
  execute_process(COMMAND ${TAVON_OPENSSL} pkey -in ${dir}/release.key -pubout
      -out ${dir}/release.pub.tmp
    RESULT_VARIABLE made_public)
  if(NOT made_key EQUAL 0 OR NOT made_public EQUAL 0)
    message(FATAL_ERROR "${dir}: openssl could not make a key pair")
  endif()
  file(RENAME ${dir}/release.pub.tmp ${dir}/release.pub)
endfunction()

# The keys built in: TAVON_RELEASE_KEYS, and the local key of a development or test build.
set(TAVON_BUILT_IN_KEYS ${TAVON_RELEASE_KEYS})
if(TAVON_LOCAL_RELEASE_KEY)
  get_filename_component(TAVON_LOCAL_KEY_DIR "${TAVON_LOCAL_RELEASE_KEY}" ABSOLUTE
    BASE_DIR "${CMAKE_BINARY_DIR}")
  tavon_make_key_pair(${TAVON_LOCAL_KEY_DIR})
  list(APPEND TAVON_BUILT_IN_KEYS ${TAVON_LOCAL_KEY_DIR}/release.pub)
  # The tests sign what launcher-cli and the window install with it (tests/CMakeLists.txt).
  set(TAVON_TEST_SIGNING_KEY ${TAVON_LOCAL_KEY_DIR}/release.key)
endif()

# Writes the source of build::release_key_pems() to `out`: the keys given after it, or
# else TAVON_BUILT_IN_KEYS.
function(tavon_write_release_keys out)
  set(keys ${ARGN})
  if(NOT keys)
    set(keys ${TAVON_BUILT_IN_KEYS})
  endif()
  set(entries "")
  foreach(key IN LISTS keys)
    get_filename_component(path "${key}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "TAVON_RELEASE_KEYS: ${path} does not exist")
    endif()
    file(READ "${path}" text)
    # A private key compiled into a program that every player downloads is a published one.
    if(text MATCHES "PRIVATE KEY")
      message(FATAL_ERROR "TAVON_RELEASE_KEYS: ${path} holds a private key; list public keys "
        "(openssl pkey -in KEY -pubout) only")
    endif()
    if(NOT text MATCHES "-----BEGIN PUBLIC KEY-----")
      message(FATAL_ERROR "TAVON_RELEASE_KEYS: ${path} is not a PEM public key")
    endif()
    string(APPEND entries "      R\"tavon_key(${text})tavon_key\",\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  endforeach()
  set(source "// Generated from the release keys (cmake/ReleaseKeys.cmake) when the build is ")
  string(APPEND source "configured; do not edit.\n#include \"release_keys.hpp\"\n\n"
    "namespace tavon::build {\n\nstd::vector<std::string> release_key_pems() {\n"
    "  return {\n${entries}  };\n}\n\n}  // namespace tavon::build\n")
  if(EXISTS "${out}")
    file(READ "${out}" old)
  endif()
  if(NOT "${old}" STREQUAL "${source}")
    file(WRITE "${out}" "${source}")
  endif()
endfunction()
