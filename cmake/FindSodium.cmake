# Finds libsodium and provides the target Sodium::Sodium.
# - With pkg-config (Linux): Debian's libsodium-dev.
# - Otherwise (the Windows cross build): a static libsodium under
#   SODIUM_ROOT (scripts/build-windows-deps builds one), which its headers
#   must be told about with SODIUM_STATIC.
if(TARGET Sodium::Sodium)
  set(Sodium_FOUND TRUE)
  return()
endif()

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
  add_library(Sodium::Sodium INTERFACE IMPORTED GLOBAL)
  target_link_libraries(Sodium::Sodium INTERFACE PkgConfig::SODIUM)
  set(Sodium_FOUND TRUE)
  return()
endif()

find_path(SODIUM_INCLUDE_DIR sodium.h HINTS ${SODIUM_ROOT}/include NO_CMAKE_FIND_ROOT_PATH)
find_library(SODIUM_LIBRARY NAMES libsodium.a sodium HINTS ${SODIUM_ROOT}/lib NO_CMAKE_FIND_ROOT_PATH)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Sodium REQUIRED_VARS SODIUM_LIBRARY SODIUM_INCLUDE_DIR)
if(Sodium_FOUND)
  add_library(Sodium::Sodium STATIC IMPORTED GLOBAL)
  set_target_properties(Sodium::Sodium PROPERTIES
    IMPORTED_LOCATION ${SODIUM_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${SODIUM_INCLUDE_DIR}
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
endif()
