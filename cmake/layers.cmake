# SPDX-License-Identifier: GPL-3.0-or-later
# The layers of the build. Each source folder of libraries is a layer, and a library sees the
# headers of its own folder and of the layers it links, no others:
#
#   abi (the records the host and the plug-in exchange)
#   platform, text, codec        (each on abi at most)
#   catalog                      (abi)
#   readers                      (abi, platform, codec, catalog)
#   plugin                       (catalog, readers and all below)
#   positions                    (catalog, text: the positions file's records, read and written)
#   source                       (platform, text: game folders and disc images)
#   output                       (readers, text: pictures, their files, safe output)
#   host                         (positions, source, output, catalog, readers, platform, codec, text; loads the module)
#   sample                       (catalog, codec, text; its layouts, mirotel_sample_layout, also host)
#   survey                       (host and all below it)
#   cli                          (everything)
#
# A folder's headers are named from the project's root ("codec/lzss.h"), so the include
# directory a layer hands out is a folder of the build tree holding a single link, named like
# the source folder, to that folder: <build>/layers/codec/codec -> <source>/codec. A header of
# a layer that a library does not link is not found, and the build fails there
# (tests/layers checks that it does).
function(mirotel_layer target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(REMOVE ${root}/${folder})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
