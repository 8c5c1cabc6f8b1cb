# Labels the discovered tests of launcher_tests, read by CTest each time it starts (so a
# test file's label follows its text without configuring again):
#   unit     in-process tests, quick (scripts/test.sh --quick runs these)
#   process  tests that start programs or servers: launcher-cli, the release tools, a game,
#            a child process, an HTTP fixture server
#   window   the real window (e2e/, labelled there)
# A test suite is `process` when the file that defines it includes the test support that
# starts such things or starts a program itself; every other suite is `unit`.
# Set by the caller: test_files (the *_test.cpp files), tests (the discovered test names).

set(process_suites "")
foreach(file IN LISTS test_files)
  file(READ "${file}" text)
  if(NOT text MATCHES "support/(release_kit|games|http_fixture)\\.hpp|process/spawn\\.hpp|TAVON_LAUNCHER_CLI|TAVON_DITTO|popen\\(|fork\\(|posix_spawn")
    continue()
  endif()
  string(REGEX MATCHALL "TEST(_F|_P)?\\([ \n]*[A-Za-z0-9_]+," definitions "${text}")
  foreach(definition IN LISTS definitions)
    string(REGEX REPLACE "^TEST(_F|_P)?\\([ \n]*([A-Za-z0-9_]+),$" "\\2" suite "${definition}")
    list(APPEND process_suites "${suite}")
  endforeach()
endforeach()

foreach(test IN LISTS tests)
  # "Suite.Name", or "Prefix/Suite.Name/N" for parameterised tests.
  string(REGEX REPLACE "^([^/.]*/)?([^/.]+)\\..*$" "\\2" suite "${test}")
  list(FIND process_suites "${suite}" found)
  if(found EQUAL -1)
    set_tests_properties("${test}" PROPERTIES LABELS unit)
  else()
    set_tests_properties("${test}" PROPERTIES LABELS process)
  endif()
endforeach()
