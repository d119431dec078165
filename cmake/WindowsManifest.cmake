# Every Windows program of the project carries an application manifest. By
# default it asks Windows for administrator rights: the programs open physical
# disks for raw SCSI commands, and under UAC an administrator who starts one
# unelevated would otherwise fail the rights check. A program that also has
# work needing no rights (kalvixctl: pack, inspect; the simulated window) sets
# the target property KALVIX_AS_INVOKER and runs with the rights of whoever
# starts it, reporting the missing rights itself when it reaches a disk. Both
# manifests make UTF-8 the process's code page, so that 8-bit text and file
# names mean the same as on Linux. The manifest goes in as resource 1 of type
# 24 (the process manifest) through a resource script that the toolchain's
# resource compiler (windres) builds into each program.
#
# Included from the top-level list file; once every directory is configured
# it adds the resource to each executable target. Test programs (target
# property KALVIX_TEST_PROGRAM) need no rights and get the invoker's
# manifest, so that they run from an ordinary shell. The programs are listed
# in the global properties KALVIX_ELEVATED_PROGRAMS and KALVIX_INVOKER_PROGRAMS.

enable_language(RC)

set(KALVIX_MANIFEST_RC ${CMAKE_BINARY_DIR}/administrator-manifest.rc)
file(CONFIGURE OUTPUT ${KALVIX_MANIFEST_RC}
  CONTENT "1 24 \"${CMAKE_CURRENT_LIST_DIR}/administrator.manifest\"\n")
set(KALVIX_INVOKER_MANIFEST_RC ${CMAKE_BINARY_DIR}/invoker-manifest.rc)
file(CONFIGURE OUTPUT ${KALVIX_INVOKER_MANIFEST_RC}
  CONTENT "1 24 \"${CMAKE_CURRENT_LIST_DIR}/invoker.manifest\"\n")

function(kalvix_directory_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    kalvix_directory_targets(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(kalvix_require_administrator)
  kalvix_directory_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(test ${target} KALVIX_TEST_PROGRAM)
    get_target_property(invoker ${target} KALVIX_AS_INVOKER)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    if(test OR invoker)
      target_sources(${target} PRIVATE ${KALVIX_INVOKER_MANIFEST_RC})
      if(NOT test)
        set_property(GLOBAL APPEND PROPERTY KALVIX_INVOKER_PROGRAMS ${target})
      endif()
    else()
      target_sources(${target} PRIVATE ${KALVIX_MANIFEST_RC})
      set_property(GLOBAL APPEND PROPERTY KALVIX_ELEVATED_PROGRAMS ${target})
    endif()
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kalvix_require_administrator)
