# Finds libsodium and provides the target Sodium::Sodium: Debian's
# libsodium-dev, or for Windows a static libsodium under SODIUM_ROOT, which
# its headers must be told about with SODIUM_STATIC.
include(${CMAKE_CURRENT_LIST_DIR}/KalvixFindLibrary.cmake)
kalvix_find_library(Sodium Sodium::Sodium PKG_CONFIG libsodium HEADER sodium.h LIBRARY libsodium.a sodium
                    ROOT SODIUM_ROOT DEFINITIONS SODIUM_STATIC)
