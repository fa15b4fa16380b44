# Run by CTest before it runs the tests (see kelmiro_add_tests): registers one
# CTest entry per GoogleTest suite of an executable, listing the suites again
# only when the executable or this script is newer than the list. One process
# per suite instead of one per test: loading the dependencies' shared libraries
# costs each process tens of milliseconds, which thousands of tests add up to
# minutes on a small machine.
#
# Expects EXECUTABLE, WORKING_DIRECTORY and LIST_FILE.

if(NOT EXISTS "${EXECUTABLE}")
  add_test("${EXECUTABLE}_NOT_BUILT" "${EXECUTABLE}_NOT_BUILT")
  return()
endif()

# The writer keeps its files aside under the state home: the test programs
# get one of the build tree's, so that what a test leaves there never reaches
# the home of the user who runs them. Tests that keep copies give the writer a
# folder of their own as well and check it.
set(state_home "${WORKING_DIRECTORY}/test-state-home")
file(MAKE_DIRECTORY "${state_home}")

if(NOT EXISTS "${LIST_FILE}" OR "${EXECUTABLE}" IS_NEWER_THAN "${LIST_FILE}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${LIST_FILE}")
  execute_process(
    COMMAND "${EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKING_DIRECTORY}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot list the tests of ${EXECUTABLE} (${result}):\n${listing}\n${errors}")
  endif()
  get_filename_component(program "${EXECUTABLE}" NAME)
  set(entries "")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ...");
    # their tests follow, indented.
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
      if(suite MATCHES "^DISABLED_")
        continue()
      endif()
      # Named after the executable too: suites of different executables may share a name.
      set(test "${program}.${suite}")
      string(APPEND entries
        "add_test([=[${test}]=] [=[${EXECUTABLE}]=] [=[--gtest_filter=${suite}.*]=])\n"
        "set_tests_properties([=[${test}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKING_DIRECTORY}]=] "
        "ENVIRONMENT_MODIFICATION [=[XDG_STATE_HOME=set:${state_home}]=])\n")
      # Suites about names from the disk run under a UTF-8 locale, again
      # under "C", as a service started without a locale does, and under a
      # locale name the machine lacks, as a remote login may bring one along
      # (no machine has xx_XX).
      if(suite MATCHES "InAnyLocale$")
        string(APPEND entries
          "set_tests_properties([=[${test}]=] PROPERTIES ENVIRONMENT LC_ALL=C.UTF-8)\n")
        foreach(variant IN ITEMS "C;C" "Missing;xx_XX.UTF-8")
          list(GET variant 0 variant_suffix)
          list(GET variant 1 variant_locale)
          string(APPEND entries
            "add_test([=[${test}.${variant_suffix}]=] [=[${EXECUTABLE}]=] [=[--gtest_filter=${suite}.*]=])\n"
            "set_tests_properties([=[${test}.${variant_suffix}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKING_DIRECTORY}]=] "
            "ENVIRONMENT LC_ALL=${variant_locale} "
            "ENVIRONMENT_MODIFICATION [=[XDG_STATE_HOME=set:${state_home}]=])\n")
        endforeach()
      endif()
    endif()
  endforeach()
  file(WRITE "${LIST_FILE}" "${entries}")
endif()

include("${LIST_FILE}")
