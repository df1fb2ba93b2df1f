# Included by CTest for each test program (see kestrune_test_program in
# tests/CMakeLists.txt): one CTest test per run of up to KESTRUNE_SUITES
# consecutive GoogleTest suites, named `<program>.<suite>:<suite>:...` and run
# as `<program> --gtest_filter=<suite>.*:<suite>.*:...`. A sanitized program
# spends about half a second starting and stopping (registering and
# leak-scanning the globals of the whole program), more than most suites
# take, so suites share a process as they do when the program is run by hand;
# the listing keeps a file's suites together. A failure still names the
# failing test in its output.
#
# Set by the caller: KESTRUNE_PROGRAM, KESTRUNE_PREFIX, KESTRUNE_LABEL,
# KESTRUNE_WORKDIR, KESTRUNE_TIMEOUT (a suite's), KESTRUNE_SUITES. The suite list is kept
# beside the program and made anew whenever the program is newer.

set(listing "${KESTRUNE_PROGRAM}.suites")
if(NOT EXISTS "${KESTRUNE_PROGRAM}")
  # Not built: a test that fails says so rather than no tests at all.
  add_test("${KESTRUNE_PREFIX}.NOT_BUILT" "${KESTRUNE_PROGRAM}")
  return()
endif()
if(NOT EXISTS "${listing}" OR "${KESTRUNE_PROGRAM}" IS_NEWER_THAN "${listing}")
  execute_process(COMMAND "${KESTRUNE_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${KESTRUNE_WORKDIR}"
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result
    TIMEOUT 120)
  if(NOT result EQUAL 0)
    # The listing run failed (a crash at start-up, a sanitizer report in a
    # static constructor): the same run as a test, so the failure shows.
    file(REMOVE "${listing}")
    add_test("${KESTRUNE_PREFIX}.LISTING" "${KESTRUNE_PROGRAM}" --gtest_list_tests)
    set_tests_properties("${KESTRUNE_PREFIX}.LISTING" PROPERTIES
      LABELS "${KESTRUNE_LABEL}" WORKING_DIRECTORY "${KESTRUNE_WORKDIR}")
    return()
  endif()
  string(REPLACE ";" "," output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites)
  foreach(line IN LISTS lines)
    # "Suite." or "Prefix/Suite.  # TypeParam = ..."; test lines are indented.
    if(line MATCHES "^([^ #]+)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(NOT suite MATCHES "^DISABLED_")
        list(APPEND suites "${suite}")
      endif()
    endif()
  endforeach()
  string(REPLACE ";" "\n" text "${suites}")
  file(WRITE "${listing}.tmp" "${text}\n")
  file(RENAME "${listing}.tmp" "${listing}")
endif()

file(STRINGS "${listing}" suites)
function(kestrune_add_suite_run names)
  list(JOIN names ":" joined)
  set(filters ${names})
  list(TRANSFORM filters APPEND ".*")
  list(JOIN filters ":" filter)
  set(name "${KESTRUNE_PREFIX}.${joined}")
  # Each suite keeps the time it had when it ran alone.
  list(LENGTH names count)
  math(EXPR timeout "${KESTRUNE_TIMEOUT} * ${count}")
  add_test("${name}" "${KESTRUNE_PROGRAM}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES
    LABELS "${KESTRUNE_LABEL}" TIMEOUT "${timeout}"
    WORKING_DIRECTORY "${KESTRUNE_WORKDIR}")
endfunction()
set(run)
foreach(suite IN LISTS suites)
  list(APPEND run "${suite}")
  list(LENGTH run size)
  if(size EQUAL KESTRUNE_SUITES)
    kestrune_add_suite_run("${run}")
    set(run)
  endif()
endforeach()
if(run)
  kestrune_add_suite_run("${run}")
endif()
