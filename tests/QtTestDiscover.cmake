# Run after a window test is built: lists its test functions and writes a
# CTest file with one test per function (name.function), so the functions
# of one file run side by side, on the offscreen platform. Arguments:
# TEST_EXECUTABLE, TEST_NAME, TEST_CONFIG_HOME (their XDG_CONFIG_HOME),
# CTEST_FILE.
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
                        ${TEST_EXECUTABLE} -functions
                OUTPUT_VARIABLE listed RESULT_VARIABLE status ERROR_QUIET TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} -functions failed: ${status}")
endif()
string(REPLACE "\n" ";" lines "${listed}")
set(content "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    set(function ${CMAKE_MATCH_1})
    string(APPEND content "add_test([=[${TEST_NAME}.${function}]=] [=[${TEST_EXECUTABLE}]=] ${function})\n"
           "set_tests_properties([=[${TEST_NAME}.${function}]=] PROPERTIES "
           "ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${TEST_CONFIG_HOME}\" TIMEOUT 300 COST 20)\n")
  endif()
endforeach()
if(content STREQUAL "")
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test function")
endif()
file(WRITE "${CTEST_FILE}" "${content}")
