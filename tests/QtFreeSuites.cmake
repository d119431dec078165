# The SDK suites that need neither Qt nor the emulator nor Linux, for builds
# without Qt, above all the MinGW cross build for Windows. A test file that
# includes Qt, the emulator's fixture, the sfdisk helper or Linux and POSIX
# headers is left out. A cross build compiles GoogleTest from Debian's source
# package; a Windows cross build runs the suites under wine, in a prefix of
# its own under the build folder (build/wine-run).

set(KALVIX_TEST_EXCLUDE_REGEX
  "^#include [<\"](Q[A-Za-z]+|SimFixture\\.h|SfdiskImage\\.h|ProgramRun\\.h|linux/[a-z_/]+\\.h|sys/[a-z_]+\\.h|unistd\\.h)[>\"]")

if(CMAKE_CROSSCOMPILING)
  set(KALVIX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, built for cross builds")
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  add_subdirectory(${KALVIX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(KALVIX_GTEST_LIBS gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  set(KALVIX_GTEST_LIBS GTest::gtest GTest::gtest_main)
endif()

set(KALVIX_TEST_RUNNER "")
set(KALVIX_TEST_PATH_PREFIX "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  # wine shows the Unix root as drive Z:.
  set(KALVIX_TEST_PATH_PREFIX Z:)
  find_program(KALVIX_WINE NAMES wine64 wine PATHS /usr/lib/wine REQUIRED)
  find_program(KALVIX_WINESERVER NAMES wineserver PATHS /usr/lib/wine REQUIRED)
  set(KALVIX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  # Where wine finds the DLLs of Qt and of the MinGW runtime (the Windows
  # build with Qt links the C++ runtime as a DLL, as Qt does).
  set(KALVIX_WINEPATH "")
  foreach(dir IN LISTS KALVIX_QT_BIN_DIR KALVIX_MINGW_RUNTIME_DIRS)
    string(APPEND KALVIX_WINEPATH "Z:${dir};")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
  set(KALVIX_TEST_RUNNER ${CMAKE_BINARY_DIR}/wine-run)
endif()

add_library(kalvix_test_memory STATIC support/MemoryBlockDevice.cpp)
target_include_directories(kalvix_test_memory PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(kalvix_test_memory PUBLIC kalvix_sdk)

# kalvix_usable_sources(OUT NAME DIR REGEX WHY): the .cpp files of DIR
# (recursively) with no line matching REGEX; each one left out is named, with
# WHY, at configure time.
function(kalvix_usable_sources out name dir regex why)
  file(GLOB_RECURSE candidates CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  set(sources "")
  foreach(source IN LISTS candidates)
    file(STRINGS ${source} needs REGEX "${regex}")
    if(needs)
      file(RELATIVE_PATH shown ${CMAKE_CURRENT_SOURCE_DIR} ${source})
      message(STATUS "${name}: ${shown} left out (${why})")
    else()
      list(APPEND sources ${source})
    endif()
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# kalvix_plain_suite(NAME DIR): one test program from the usable .cpp files of
# DIR (recursively), registered with CTest as one test.
function(kalvix_plain_suite name dir)
  kalvix_usable_sources(sources ${name} ${dir} "${KALVIX_TEST_EXCLUDE_REGEX}" "needs Qt, the emulator or Linux")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES KALVIX_TEST_PROGRAM TRUE
    KALVIX_TEST_PATH_PREFIX "${KALVIX_TEST_PATH_PREFIX}")
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  target_link_libraries(${name} PRIVATE kalvix_test_memory ${KALVIX_GTEST_LIBS})
  target_compile_definitions(${name} PRIVATE KALVIX_TEST_DATA_DIR="${KALVIX_TEST_PATH_PREFIX}${CMAKE_CURRENT_SOURCE_DIR}/${dir}/data")
  add_test(NAME ${name} COMMAND ${KALVIX_TEST_RUNNER} $<TARGET_FILE:${name}>)
endfunction()

kalvix_plain_suite(test_sdk_core sdk/core)
kalvix_plain_suite(test_sdk_fs sdk/fs)
kalvix_plain_suite(test_sdk_settings sdk/settings)
kalvix_plain_suite(test_sdk_scsi sdk/scsi)
kalvix_plain_suite(test_sdk_kalvix sdk/kalvix)
kalvix_plain_suite(test_sdk_platform sdk/platform)
if(WIN32)
  kalvix_plain_suite(test_sdk_windows sdk/windows)
  # The platform's trust decisions in processes of their own (trust-probe),
  # a library to plant where no program may look for one, and the Windows
  # journal's files (Qt-free), tested here so that the build without Qt
  # shows them under wine.
  add_executable(kalvix-trust-probe windows/trust-probe.cpp)
  set_target_properties(kalvix-trust-probe PROPERTIES KALVIX_TEST_PROGRAM TRUE)
  target_link_libraries(kalvix-trust-probe PRIVATE kalvix_sdk)
  add_library(kalvix-planted SHARED windows/planted.c)
  set_target_properties(kalvix-planted PROPERTIES PREFIX "")
  # Runs a program with the limited token of an elevated process.
  add_executable(kalvix-run-unelevated windows/run-unelevated.cpp)
  set_target_properties(kalvix-run-unelevated PROPERTIES KALVIX_TEST_PROGRAM TRUE)
  target_sources(test_sdk_windows PRIVATE ${PROJECT_SOURCE_DIR}/app/journal/windows/JournalFile.cpp)
  target_include_directories(test_sdk_windows PRIVATE ${PROJECT_SOURCE_DIR}/app/journal
    ${PROJECT_SOURCE_DIR}/app/journal/windows)
  target_compile_definitions(test_sdk_windows PRIVATE
    KALVIX_TRUST_PROBE="${KALVIX_TEST_PATH_PREFIX}$<TARGET_FILE:kalvix-trust-probe>"
    KALVIX_PLANTED_LIBRARY="${KALVIX_TEST_PATH_PREFIX}$<TARGET_FILE:kalvix-planted>"
    KALVIX_RUN_UNELEVATED="${KALVIX_TEST_PATH_PREFIX}$<TARGET_FILE:kalvix-run-unelevated>")
  add_dependencies(test_sdk_windows kalvix-trust-probe kalvix-planted kalvix-run-unelevated)
  # Its manifest test reads the resources of every program that must ask for
  # administrator rights (known once all directories are configured), as
  # "PATH|PATH|...".
  function(kalvix_windows_suite_programs)
    get_target_property(prefix test_sdk_windows KALVIX_TEST_PATH_PREFIX)
    foreach(kind ELEVATED INVOKER)
      get_property(programs GLOBAL PROPERTY KALVIX_${kind}_PROGRAMS)
      set(paths "")
      foreach(program IN LISTS programs)
        string(APPEND paths "${prefix}$<TARGET_FILE:${program}>|")
      endforeach()
      target_compile_definitions(test_sdk_windows PRIVATE KALVIX_${kind}_PROGRAMS="${paths}")
      if(programs)
        add_dependencies(test_sdk_windows ${programs})
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kalvix_windows_suite_programs)
endif()
