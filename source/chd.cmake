# SPDX-License-Identifier: GPL-3.0-or-later
# The CHD reader, a library of its own: the command links it through the game sources, and the fuzz
# build (which builds no host) links it alone. The codecs are the system's libraries where they
# are there: zlib always; liblzma, libFLAC and libzstd on the native build. Without liblzma or
# libFLAC the reader decodes LZMA and FLAC itself (chd_lzma.cpp, chd_flac.cpp: built everywhere,
# so that the tests hold them against the libraries); without libzstd it refuses those hunks.
#
# mirotel_chd_library(<name> <system>): the reader as <name>; with <system> false it uses our
# own LZMA and FLAC decoders even where the libraries are there, and reads no Zstandard (the
# tests read chdman's CHDs through it as the Windows build reads them).
function(mirotel_chd_library name system)
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/source/chd.cpp ${PROJECT_SOURCE_DIR}/source/chd_codecs.cpp
              ${PROJECT_SOURCE_DIR}/source/chd_lzma.cpp ${PROJECT_SOURCE_DIR}/source/chd_flac.cpp)
  mirotel_layer(${name} source)
  target_link_libraries(${name} PUBLIC mirotel_text)
  target_link_libraries(${name} PRIVATE mirotel_platform)  # its buffer pool
  if(WIN32)
    set(ZLIB_USE_STATIC_LIBS ON)  # linked in, as everything of the Windows build is
  endif()
  find_package(ZLIB REQUIRED)
  target_link_libraries(${name} PRIVATE ZLIB::ZLIB)
  set(liblzma 0)
  set(flac 0)
  set(zstd 0)
  find_package(PkgConfig QUIET)
  if(NOT WIN32 AND PKG_CONFIG_FOUND)
    pkg_check_modules(MIROTEL_LZMA QUIET IMPORTED_TARGET GLOBAL liblzma)
    pkg_check_modules(MIROTEL_FLAC QUIET IMPORTED_TARGET GLOBAL flac)
    pkg_check_modules(MIROTEL_ZSTD QUIET IMPORTED_TARGET GLOBAL libzstd)
    if(MIROTEL_LZMA_FOUND)
      # The library's decoder is what the tests hold ours against, in either form.
      target_link_libraries(${name} PRIVATE PkgConfig::MIROTEL_LZMA)
      set(liblzma 1)
    endif()
    if(MIROTEL_FLAC_FOUND)
      target_link_libraries(${name} PRIVATE PkgConfig::MIROTEL_FLAC)
      set(flac 1)
    endif()
    if(MIROTEL_ZSTD_FOUND AND system)
      set(zstd 1)
      target_link_libraries(${name} PRIVATE PkgConfig::MIROTEL_ZSTD)
    endif()
  endif()
  if(system)
    set(own 0)
  else()
    set(own 1)
  endif()
  # The libraries linked (MIROTEL_CHD_LIBLZMA, _FLAC, _ZSTD), and whether our own LZMA and FLAC
  # decoders decode the hunks all the same (MIROTEL_CHD_OWN_DECODERS).
  target_compile_definitions(${name} PUBLIC MIROTEL_CHD_LIBLZMA=${liblzma} MIROTEL_CHD_FLAC=${flac}
                             MIROTEL_CHD_ZSTD=${zstd} MIROTEL_CHD_OWN_DECODERS=${own})
endfunction()

if(NOT TARGET mirotel_chd)
  mirotel_chd_library(mirotel_chd TRUE)
endif()
