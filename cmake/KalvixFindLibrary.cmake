# kalvix_find_library(<Package> <Target> PKG_CONFIG <module> HEADER <file>
#                     LIBRARY <names...> ROOT <variable> [DEFINITIONS <defs...>])
# Provides the imported target <Target> and sets <Package>_FOUND:
# - with pkg-config (Linux): the system's development package;
# - otherwise (the Windows cross build): a static library under the folder
#   that the variable named by ROOT holds (scripts/build-windows-deps builds
#   one), whose users get DEFINITIONS.
include(FindPackageHandleStandardArgs)

macro(kalvix_find_library package target)
  cmake_parse_arguments(_kfl "" "PKG_CONFIG;HEADER;ROOT" "LIBRARY;DEFINITIONS" ${ARGN})
  if(TARGET ${target})
    set(${package}_FOUND TRUE)
  elseif(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(_kfl_${package} REQUIRED IMPORTED_TARGET GLOBAL ${_kfl_PKG_CONFIG})
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    target_link_libraries(${target} INTERFACE PkgConfig::_kfl_${package})
    set(${package}_FOUND TRUE)
  else()
    find_path(${package}_INCLUDE_DIR ${_kfl_HEADER} HINTS ${${_kfl_ROOT}}/include NO_CMAKE_FIND_ROOT_PATH)
    find_library(${package}_LIBRARY NAMES ${_kfl_LIBRARY} HINTS ${${_kfl_ROOT}}/lib NO_CMAKE_FIND_ROOT_PATH)
    find_package_handle_standard_args(${package} REQUIRED_VARS ${package}_LIBRARY ${package}_INCLUDE_DIR)
    if(${package}_FOUND)
      add_library(${target} STATIC IMPORTED GLOBAL)
      set_target_properties(${target} PROPERTIES
        IMPORTED_LOCATION ${${package}_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${${package}_INCLUDE_DIR}
        INTERFACE_COMPILE_DEFINITIONS "${_kfl_DEFINITIONS}")
    endif()
  endif()
endmacro()
