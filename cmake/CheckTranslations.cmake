# Keeps the .ts files in step with the sources' texts.
#
#   cmake -DLUPDATE=... -DTS_FILES=a.ts|b.ts -DSOURCES=x.cpp|y.h -DWORK_DIR=dir
#         [-DUPDATE=ON] -P CheckTranslations.cmake
#
# Runs lupdate over a copy of each .ts file. Without UPDATE it fails when the
# copy changed (a text of the sources is missing from the file, or the file
# holds a text the sources no longer have) or when a text is left
# untranslated. With UPDATE it writes lupdate's result back to the file.
# Locations are left out of the files, so moving code changes nothing.
foreach(var LUPDATE TS_FILES SOURCES WORK_DIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "CheckTranslations.cmake: ${var} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" TS_FILES "${TS_FILES}")
string(REPLACE "|" ";" SOURCES "${SOURCES}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failed "")
foreach(ts IN LISTS TS_FILES)
  get_filename_component(name "${ts}" NAME)
  set(copy "${WORK_DIR}/${name}")
  file(COPY_FILE "${ts}" "${copy}")
  execute_process(
    COMMAND "${LUPDATE}" -silent -locations none -no-obsolete -no-ui-lines ${SOURCES} -ts "${copy}"
    RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "lupdate failed on ${name}:\n${errors}")
  endif()
  if(errors)
    # lupdate's warnings name texts it could not place in their context.
    list(APPEND failed "${name}: lupdate warned:\n${errors}")
  endif()

  if(UPDATE)
    file(COPY_FILE "${copy}" "${ts}" ONLY_IF_DIFFERENT)
    message(STATUS "Updated ${ts}")
    continue()
  endif()

  file(READ "${ts}" kept)
  file(READ "${copy}" fresh)
  if(NOT kept STREQUAL fresh)
    list(APPEND failed "${name} does not hold exactly the texts of the sources")
  endif()
  string(REGEX MATCHALL "<translation type=\"(unfinished|vanished|obsolete)\"" open "${fresh}")
  list(LENGTH open open_count)
  if(open_count GREATER 0)
    list(APPEND failed "${name} has ${open_count} text(s) without a finished translation")
  endif()
endforeach()

if(failed)
  list(JOIN failed "\n  " report)
  message(FATAL_ERROR "Translations are out of step with the sources:\n  ${report}\n"
                      "Run: cmake --build <build dir> --target update_translations, "
                      "then translate every text marked unfinished.")
endif()
