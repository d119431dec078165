# Checks a manual page with groff's warnings switched on, as "man --warnings"
# does; any warning fails the build.
#
#   cmake -DPAGE=file.1 -P CheckManPage.cmake
find_program(GROFF groff REQUIRED)
execute_process(
  COMMAND ${GROFF} -man -ww -z -Tutf8 "${PAGE}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "${PAGE}: groff reports:\n${output}")
endif()
