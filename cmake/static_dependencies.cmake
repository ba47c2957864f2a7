# SPDX-License-Identifier: GPL-3.0-or-later
# Fewer shared libraries for the loader to open, map, protect and relocate at every start of the
# command: the four codec libraries cost a start some 0.6 ms (user and system time together).
#
# mirotel_link_codecs_statically(<target>): the CHD reader's codec libraries (liblzma, libFLAC
# with libogg, libzstd) linked into <target> from Debian's static archives where they are there.
# zlib and libcrypto stay shared: Debian's security updates reach them only so (lintian refuses a
# package that carries a copy of either), and so does ICU, whose data alone is 30 MB. The C++
# runtime stays shared too: ICU loads it all the same, and linked into the module it would bring
# the runtime's own initialisers, which the module must not run when loaded.
#
# Only the native builds without the sanitizers or the fuzzer, which keep the libraries their
# tools expect; the Windows build links everything statically already (CMakeLists.txt).
option(MIROTEL_STATIC_CODECS "Link the command's codec libraries statically" ON)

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
