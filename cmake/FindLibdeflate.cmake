# Finds libdeflate and provides the target Libdeflate::Libdeflate: Debian's
# libdeflate-dev, or for Windows a static libdeflate under LIBDEFLATE_ROOT.
include(${CMAKE_CURRENT_LIST_DIR}/KalvixFindLibrary.cmake)
kalvix_find_library(Libdeflate Libdeflate::Libdeflate PKG_CONFIG libdeflate HEADER libdeflate.h
                    LIBRARY libdeflate.a deflate ROOT LIBDEFLATE_ROOT)
