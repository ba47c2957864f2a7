# SPDX-License-Identifier: GPL-3.0-or-later
# Fewer shared libraries for the loader to map and relocate at every start of the command and
# of the module it loads. Each one costs a start some 0.2 ms of the system's time (opening,
# mapping, protecting and relocating it) and its relocations touch pages of their own; the
# command starts once per extraction, so at a many-thread extraction of some 170 ms this is a
# visible share of the system's time.
#
# mirotel_link_runtime_statically(<target>): the C++ runtime (libstdc++, libgcc) linked into
# <target>, which then loads neither libstdc++.so nor libgcc_s.so.
#
# mirotel_link_codecs_statically(<target>): the CHD reader's codec libraries (liblzma, libFLAC
# with libogg, libzstd) linked into <target> from Debian's static archives where they are there.
# zlib and libcrypto stay shared: Debian's security updates reach them only so (lintian refuses a
# package that carries a copy of either), and so does ICU, whose data alone is 30 MB.
#
# Only the native release build of the command and of the module: the sanitizer and fuzz builds
# keep the shared runtime their tools expect, and the Windows build links everything statically
# already (CMakeLists.txt).
option(MIROTEL_STATIC_CODECS "Link the command's codec libraries and C++ runtime statically" ON)

function(mirotel_link_runtime_statically target)
  if(WIN32 OR MIROTEL_SANITIZE OR MIROTEL_FUZZ OR NOT MIROTEL_STATIC_CODECS)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# The imported target <imported> (from pkg_check_modules) links <archives> into a consuming
# target whose MIROTEL_STATIC_CODECS property is on, and its shared libraries into all others.
function(mirotel_static_alternative imported)
  if(NOT TARGET ${imported})
    return()
  endif()
  get_property(done TARGET ${imported} PROPERTY MIROTEL_STATIC_ALTERNATIVE)
  if(done)
    return()
  endif()
  set_property(TARGET ${imported} PROPERTY MIROTEL_STATIC_ALTERNATIVE ON)
  set(archives)
  foreach(name IN LISTS ARGN)
    find_library(mirotel_archive_${name} NAMES lib${name}.a NO_CACHE)
    if(NOT mirotel_archive_${name})
      return()  # not all there: the shared libraries everywhere
    endif()
    list(APPEND archives ${mirotel_archive_${name}})
  endforeach()
  get_target_property(shared ${imported} INTERFACE_LINK_LIBRARIES)
  set(static_wanted "$<BOOL:$<TARGET_PROPERTY:MIROTEL_STATIC_CODECS>>")
  set(links)
  foreach(archive IN LISTS archives)
    list(APPEND links "$<${static_wanted}:${archive}>")
  endforeach()
  foreach(library IN LISTS shared)
    list(APPEND links "$<$<NOT:${static_wanted}>:${library}>")
  endforeach()
  set_property(TARGET ${imported} PROPERTY INTERFACE_LINK_LIBRARIES "${links}")
endfunction()

function(mirotel_link_codecs_statically target)
  if(WIN32 OR MIROTEL_SANITIZE OR MIROTEL_FUZZ OR NOT MIROTEL_STATIC_CODECS)
    return()
  endif()
  mirotel_static_alternative(PkgConfig::MIROTEL_LZMA lzma)
  mirotel_static_alternative(PkgConfig::MIROTEL_FLAC FLAC ogg)
  mirotel_static_alternative(PkgConfig::MIROTEL_ZSTD zstd)
  set_property(TARGET ${target} PROPERTY MIROTEL_STATIC_CODECS ON)
  target_link_libraries(${target} PRIVATE m)  # libFLAC's own need, which its shared library brings
endfunction()
