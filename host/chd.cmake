# The CHD reader, a library of its own: the command links it through the host, and the fuzz
# build (which builds no host) links it alone. The codecs are the system's libraries where they
# are there: zlib always; liblzma, libFLAC and libzstd on the native build. Without liblzma the
# reader decodes LZMA itself (chd_lzma.cpp, built everywhere so that the tests hold it against
# liblzma); without libFLAC or libzstd it refuses those hunks.
if(NOT TARGET mirotel_chd)
  add_library(mirotel_chd STATIC ${PROJECT_SOURCE_DIR}/host/chd.cpp ${PROJECT_SOURCE_DIR}/host/chd_codecs.cpp
              ${PROJECT_SOURCE_DIR}/host/chd_lzma.cpp)
  mirotel_layer(mirotel_chd host)
  target_link_libraries(mirotel_chd PUBLIC mirotel_text)
  if(WIN32)
    set(ZLIB_USE_STATIC_LIBS ON)  # linked in, as everything of the Windows build is
  endif()
  find_package(ZLIB REQUIRED)
  target_link_libraries(mirotel_chd PRIVATE ZLIB::ZLIB)
  set(chd_liblzma 0)
  set(chd_flac 0)
  set(chd_zstd 0)
  find_package(PkgConfig QUIET)
  if(NOT WIN32 AND PKG_CONFIG_FOUND)
    pkg_check_modules(MIROTEL_LZMA QUIET IMPORTED_TARGET liblzma)
    pkg_check_modules(MIROTEL_FLAC QUIET IMPORTED_TARGET flac)
    pkg_check_modules(MIROTEL_ZSTD QUIET IMPORTED_TARGET libzstd)
    if(MIROTEL_LZMA_FOUND)
      set(chd_liblzma 1)
      target_link_libraries(mirotel_chd PRIVATE PkgConfig::MIROTEL_LZMA)
    endif()
    if(MIROTEL_FLAC_FOUND)
      set(chd_flac 1)
      target_link_libraries(mirotel_chd PRIVATE PkgConfig::MIROTEL_FLAC)
    endif()
    if(MIROTEL_ZSTD_FOUND)
      set(chd_zstd 1)
      target_link_libraries(mirotel_chd PRIVATE PkgConfig::MIROTEL_ZSTD)
    endif()
  endif()
  target_compile_definitions(mirotel_chd PUBLIC MIROTEL_CHD_LIBLZMA=${chd_liblzma} MIROTEL_CHD_FLAC=${chd_flac}
                             MIROTEL_CHD_ZSTD=${chd_zstd})
endif()
