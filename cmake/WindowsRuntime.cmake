# Where the DLLs that the Windows programs load at run time are found on the
# build machine: Qt's (KALVIX_QT_BIN_DIR, its plugins under
# KALVIX_QT_PLUGIN_DIR) and the MinGW runtime's (KALVIX_MINGW_RUNTIME_DIRS:
# libstdc++, libgcc_s, libwinpthread). The tests under wine and the installer
# take them from there.
get_filename_component(KALVIX_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)
set(KALVIX_QT_BIN_DIR ${KALVIX_QT_PREFIX}/bin)
set(KALVIX_QT_PLUGIN_DIR ${KALVIX_QT_PREFIX}/plugins)

set(KALVIX_MINGW_RUNTIME_DIRS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}")
    # libwinpthread lives with the MinGW system libraries.
    find_file(found_${dll} ${dll} PATHS ${CMAKE_FIND_ROOT_PATH} PATH_SUFFIXES lib bin NO_DEFAULT_PATH)
    set(found ${found_${dll}})
  endif()
  if(NOT EXISTS "${found}")
    message(FATAL_ERROR "The MinGW runtime library ${dll} is missing")
  endif()
  get_filename_component(dir "${found}" DIRECTORY)
  list(APPEND KALVIX_MINGW_RUNTIME_DIRS ${dir})
endforeach()
list(REMOVE_DUPLICATES KALVIX_MINGW_RUNTIME_DIRS)

# For scripts/package-windows, which reads them from the cache.
set(KALVIX_WINDOWS_DLL_DIRS_CACHED "${KALVIX_QT_BIN_DIR};${KALVIX_MINGW_RUNTIME_DIRS}" CACHE INTERNAL "")
set(KALVIX_QT_PLUGIN_DIR_CACHED "${KALVIX_QT_PLUGIN_DIR}" CACHE INTERNAL "")
