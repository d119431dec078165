# Finds libdeflate and provides the target Libdeflate::Libdeflate.
# - With pkg-config (Linux): Debian's libdeflate-dev.
# - Otherwise (the Windows cross build): a static libdeflate under
#   LIBDEFLATE_ROOT (scripts/build-windows-deps builds one).
if(TARGET Libdeflate::Libdeflate)
  set(Libdeflate_FOUND TRUE)
  return()
endif()

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET GLOBAL libdeflate)
  add_library(Libdeflate::Libdeflate INTERFACE IMPORTED GLOBAL)
  target_link_libraries(Libdeflate::Libdeflate INTERFACE PkgConfig::LIBDEFLATE)
  set(Libdeflate_FOUND TRUE)
  return()
endif()

find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h HINTS ${LIBDEFLATE_ROOT}/include NO_CMAKE_FIND_ROOT_PATH)
find_library(LIBDEFLATE_LIBRARY NAMES libdeflate.a deflate HINTS ${LIBDEFLATE_ROOT}/lib NO_CMAKE_FIND_ROOT_PATH)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libdeflate REQUIRED_VARS LIBDEFLATE_LIBRARY LIBDEFLATE_INCLUDE_DIR)
if(Libdeflate_FOUND)
  add_library(Libdeflate::Libdeflate STATIC IMPORTED GLOBAL)
  set_target_properties(Libdeflate::Libdeflate PROPERTIES
    IMPORTED_LOCATION ${LIBDEFLATE_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LIBDEFLATE_INCLUDE_DIR})
endif()
