# Included by CTest for each test program (see kestrune_test_program in
# tests/CMakeLists.txt): one CTest test per GoogleTest suite, run as
# `<program> --gtest_filter=<suite>.*`. A sanitized program spends most of a
# short test's time starting and stopping (registering and leak-scanning the
# globals of the whole program), so a process per suite rather than per test
# keeps that cost down; a failure still names the failing test in its output.
#
# Set by the caller: KESTRUNE_PROGRAM, KESTRUNE_PREFIX, KESTRUNE_LABEL,
# KESTRUNE_WORKDIR, KESTRUNE_TIMEOUT. The suite list is kept beside the program
# and made anew whenever the program is newer.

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
foreach(suite IN LISTS suites)
  set(name "${KESTRUNE_PREFIX}.${suite}")
  add_test("${name}" "${KESTRUNE_PROGRAM}" "--gtest_filter=${suite}.*")
  set_tests_properties("${name}" PROPERTIES
    LABELS "${KESTRUNE_LABEL}" TIMEOUT "${KESTRUNE_TIMEOUT}"
    WORKING_DIRECTORY "${KESTRUNE_WORKDIR}")
endforeach()
