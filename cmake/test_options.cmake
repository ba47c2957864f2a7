# SPDX-License-Identifier: GPL-3.0-or-later
# Compile options for the test programs alone (MIROTEL_TEST_COMPILE_OPTIONS, a list): the
# native preset builds them without the debug information that the code they test carries,
# which keeps its own options (debug information changes no generated code, and costs the
# optimised test programs close to half their compile time). The options go on the test
# programs' own sources only: the libraries a test folder builds of the system's code
# (tests/source's CHD reader with our own decoders) are not test programs and keep the build's
# options. Where MIROTEL_TEST_PCH is on, the test programs also read the test framework's
# header precompiled (tests/CMakeLists.txt).
set(MIROTEL_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options added to the test programs' own sources (a list)")

# mirotel_test_options(FOLDER): adds them (and the precompiled header) to every program and
# test module defined in FOLDER and the folders below it.
function(mirotel_test_options folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    # A program that compiles its texts to another character set reads the header as it is.
    get_target_property(own ${target} COMPILE_OPTIONS)
    set(charset_of_its_own FALSE)
    if(own MATCHES "charset")
      set(charset_of_its_own TRUE)
    endif()
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "MODULE_LIBRARY")
      target_compile_options(${target} PRIVATE ${MIROTEL_TEST_COMPILE_OPTIONS})
    endif()
    # The programs built on the test framework read its header precompiled (tests/CMakeLists.txt).
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(TARGET mirotel_test_pch AND NOT target STREQUAL "mirotel_test_pch" AND type STREQUAL "EXECUTABLE" AND NOT charset_of_its_own
       AND ("GTest::gtest_main" IN_LIST libraries OR "GTest::gtest" IN_LIST libraries))
      target_precompile_headers(${target} REUSE_FROM mirotel_test_pch)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(below ${folders})
    mirotel_test_options(${below})
  endforeach()
endfunction()
