# The Qt suites of the Windows build, run under wine: package, emulator,
# operations, kalvixctl (kalvixctl.exe run as a child program) and the window
# on the offscreen platform. A test file that needs Linux (POSIX headers, the
# emulator's USB front end) or an outside Linux program as its oracle (sfdisk,
# minisign) is left out and named at configure time; those run in the Linux
# build.
#
# Each suite is one CTest test (a wine start per test case would cost more
# than the cases), run by build/wine-run with the Qt and MinGW runtime
# libraries on wine's search path.

set(KALVIX_WINDOWS_TEST_EXCLUDE_REGEX
  "(^#include [<\"](sys/[a-z_]+\\.h|unistd\\.h|fcntl\\.h|signal\\.h|pwd\\.h|grp\\.h|termios\\.h|dirent\\.h|linux/[a-z_/]+\\.h|SfdiskImage\\.h|BulkOnlyBridge\\.h)[>\"])|FindSfdisk|FindMinisign|\"minisign\"")

file(GLOB KALVIX_WINDOWS_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
list(FILTER KALVIX_WINDOWS_TEST_SUPPORT EXCLUDE REGEX "/(main_[a-z]+|MemoryBlockDevice)\\.cpp$")
add_library(kalvix_test_support STATIC ${KALVIX_WINDOWS_TEST_SUPPORT})
target_include_directories(kalvix_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(kalvix_test_support PUBLIC kalvix_test_memory kalvix_sdk kalvix_sim Qt6::Core gtest)
target_compile_definitions(kalvix_test_support PRIVATE
  KALVIXCTL_PATH="${KALVIX_TEST_PATH_PREFIX}$<TARGET_FILE:kalvixctl>")

function(kalvix_windows_qt_suite name dir)
  cmake_parse_arguments(ARG "GUI" "" "LIBS;SOURCES;ENVIRONMENT;SKIP" ${ARGN})
  kalvix_usable_sources(sources ${name} ${dir} "${KALVIX_WINDOWS_TEST_EXCLUDE_REGEX}"
    "needs Linux or a Linux oracle")
  if(NOT sources)
    return()
  endif()
  # Program sources tested as classes are taken as they are.
  list(APPEND sources ${ARG_SOURCES})
  if(ARG_GUI)
    set(test_main support/main_gui.cpp)
  else()
    set(test_main support/main_core.cpp)
  endif()
  add_executable(${name} ${sources} ${test_main})
  set_target_properties(${name} PROPERTIES KALVIX_TEST_PROGRAM TRUE)
  target_compile_options(${name} PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/support/QtPrinters.h)
  target_link_libraries(${name} PRIVATE kalvix_test_support ${ARG_LIBS} gtest Qt6::Test)
  target_compile_definitions(${name} PRIVATE
    KALVIX_TEST_DATA_DIR="${KALVIX_TEST_PATH_PREFIX}${CMAKE_CURRENT_SOURCE_DIR}/${dir}/data"
    KALVIX_SOURCE_DIR="${KALVIX_TEST_PATH_PREFIX}${PROJECT_SOURCE_DIR}"
    KALVIXCTL_PATH="${KALVIX_TEST_PATH_PREFIX}$<TARGET_FILE:kalvixctl>")
  add_dependencies(${name} kalvixctl)
  set(filter "")
  if(ARG_SKIP)
    list(JOIN ARG_SKIP ":" skipped)
    set(filter "--gtest_filter=-${skipped}")
  endif()
  # wine runs every program elevated, and an elevated program ignores the
  # folders that KALVIX_TRUSTED_KEYS_DIR and KALVIX_JOURNAL_DIR name: the
  # suites run with the limited token instead, as from an ordinary prompt.
  add_test(NAME ${name} COMMAND ${KALVIX_TEST_RUNNER} $<TARGET_FILE:kalvix-run-unelevated>
    ${KALVIX_TEST_PATH_PREFIX}$<TARGET_FILE:${name}> ${filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KALVIX_TEST_NO_LINUX_ORACLES=1;KALVIX_TRUSTED_KEYS_DIR=${KALVIX_TEST_PATH_PREFIX}${CMAKE_CURRENT_BINARY_DIR}/no-trusted-keys;${ARG_ENVIRONMENT}")
endfunction()

kalvix_windows_qt_suite(test_package package LIBS kalvix_package)
# Windows keeps the name of a deleted file until its last handle closes and
# refuses to rename over an open file: an image removed or replaced while the
# emulator holds it is still listed, unlike on Linux. The cases that remove
# such an image (here and in the window's suite) are left out. Wine's timers
# may end a sleep a little early, so the throttle's lower bound is checked on
# Linux only.
kalvix_windows_qt_suite(test_sim sim
  SKIP SimDiskSource.ListsImagesByNameAndKeepsStateAcrossRescans
       SimDiskSource.PlugsAndUnplugsAreToldToTheChangeListeners
       SimDeviceTest.ThrottleDelaysEveryCommand)
kalvix_windows_qt_suite(test_ops ops LIBS kalvix_ops kalvix_package)
kalvix_windows_qt_suite(test_session session LIBS kalvix_session
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ops/TestPackage.cpp)
if(TARGET test_session)
  target_include_directories(test_session PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ops)
endif()
# The rights case expects Linux's wording of the missing rights (the Windows
# wording comes from AccessDenialText and is shown by the same run).
kalvix_windows_qt_suite(test_tools tools LIBS kalvix_package kalvix_ops kalvix_journal
  SKIP SafeWriteCommandsTest.ExitStatusesForRightsMismatchAndBusy
  SOURCES ${PROJECT_SOURCE_DIR}/tools/kalvixctl/DeviceProgress.cpp
          ${PROJECT_SOURCE_DIR}/tools/kalvixctl/JsonOutput.cpp
          ${PROJECT_SOURCE_DIR}/tools/kalvixctl/TerminalText.cpp
          ${PROJECT_SOURCE_DIR}/tools/kalvixctl/windows/Console.cpp)
if(TARGET test_tools)
  target_include_directories(test_tools PRIVATE ${PROJECT_SOURCE_DIR}/tools/kalvixctl)
endif()
# The centring cases run child processes on an offscreen screen read from a
# configuration file; under wine those children end abnormally, and so would
# the label's fit at each language and DPI (children too; the language there
# is the system's, not LANG's). The offscreen platform under wine measures
# text with another font than Linux and Windows, so the cases that expect the
# label's sentences whole (or shortened at a given width) are checked on Linux;
# the window on wine's real platform is checked by scripts/test-windows. The
# live list and cause cases that remove an image the emulator holds: see
# test_sim.
kalvix_windows_qt_suite(test_app app GUI LIBS kalvix_app
  SKIP FormTest.WindowIsCentredInTheWorkArea
       WholeTextTest.EverySentenceOfTheLabelFitsWhole
       WholeText.ShortenedOnlyAsTheLastResortWithTheWholeTextBeside
       AppTest.NoKalvixGivesThePlaceholder
       LiveDeviceListTest.DeviceUnpluggedMidUpdateIsReportedThenGone
       LiveDeviceListTest.FollowsAnImageCopiedInAndRemoved
       LiveDeviceListTest.SelectionFollowsTheDeviceNotTheRow
       Faults/OperationCauseTest.*_unplugged
       Faults/OperationCauseTest.*_command_refused
       Faults/OperationCauseTest.*_timed_out)

# The window as a user meets it, on wine's real Windows platform (scripts/test-windows).
add_executable(kalvix-window-probe kernel/window-probe.cpp)
set_target_properties(kalvix-window-probe PROPERTIES KALVIX_TEST_PROGRAM TRUE)
target_link_libraries(kalvix-window-probe PRIVATE kalvix_app kalvix_sim)
