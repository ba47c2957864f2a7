# SPDX-License-Identifier: GPL-3.0-or-later
# Compile options for the test programs alone (MIROTEL_TEST_COMPILE_OPTIONS, a list): the
# presets build them with less debug information or optimisation than the code they test,
# which keeps its own options. The options go on the test programs' own sources only: the
# libraries a test folder builds of the system's code (tests/source's CHD reader with our own
# decoders) are not test programs and keep the build's options.
set(MIROTEL_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options added to the test programs' own sources (a list)")

# mirotel_test_options(FOLDER): adds them to every program and test module defined in FOLDER
# and the folders below it.
function(mirotel_test_options folder)
  if(NOT MIROTEL_TEST_COMPILE_OPTIONS)
    return()
  endif()
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "MODULE_LIBRARY")
      target_compile_options(${target} PRIVATE ${MIROTEL_TEST_COMPILE_OPTIONS})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(below ${folders})
    mirotel_test_options(${below})
  endforeach()
endfunction()
