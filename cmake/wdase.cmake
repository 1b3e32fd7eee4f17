# Helpers shared by the layer CMakeLists files.

# The folders each layer's code may include from: its own and those of the
# layers below it (res/ and dtc/ hold interfaces every layer may use).
set(WDASE_SEES_wdase_vo vo res)
set(WDASE_SEES_wdase_tds tds vo res)
set(WDASE_SEES_wdase_base base vo res dtc)
set(WDASE_SEES_wdase_xpst xpst base vo res dtc)
set(WDASE_SEES_wdase_syb syb xpst base tds vo res dtc)
set(WDASE_SEES_wdase_setup setup base vo res dtc)

# wdase_layer_includes(TARGET): the target's include root, a folder of the
# build tree holding links to the folders its layer sees alone, so that an
# include of a higher layer fails to compile. Whoever links the layer gets
# the same root; the tests and tools add the whole tree themselves.
function(wdase_layer_includes name)
  set(_root ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${_root})
  foreach(_folder ${WDASE_SEES_${name}})
    if(NOT EXISTS ${_root}/${_folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${_folder} ${_root}/${_folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${name} PUBLIC ${_root} ${ODBC_INCLUDE_DIR})
endfunction()

# wdase_layer(NAME DEPS...): a static library of every .cpp in the calling
# folder, linked against the layers below it.
function(wdase_layer name)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _src)
    # A layer not yet written still yields a library, so the module links.
    set(_src ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_src} "// layer ${name} has no sources yet\n")
  endif()
  add_library(${name} STATIC ${_src})
  wdase_layer_includes(${name})
  target_link_libraries(${name} PUBLIC ${ARGN} Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

# Time-outs are guards against hangs, not speed checks: a suite that takes
# two minutes on a quiet machine takes several on a loaded one. Every ctest
# entry waits WDASE_HANG_GUARD seconds, at least five times the quiet time
# of the slowest entry (the call-sequence fuzzer's seeds, about two minutes).
set(WDASE_HANG_GUARD 900)
# How the GoogleTest programs are registered, test by test: listed when ctest
# starts (a loaded machine can take several seconds to start a sanitized
# program, so the listing waits longer than the module's 5 s), each test
# with the hang guard. Used as
#   gtest_discover_tests(exe ${WDASE_DISCOVERY} PROPERTIES ${WDASE_GUARDED} ...)
set(WDASE_DISCOVERY DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
set(WDASE_GUARDED TIMEOUT ${WDASE_HANG_GUARD})

# wdase_unit_tests(LAYER LIBS...): one GoogleTest program per test file in
# tests/unit/LAYER, each registered with CTest test by test.
function(wdase_unit_tests layer)
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/${layer}/*.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_exe unit_${layer}_${_n})
    add_executable(${_exe} ${_t})
    target_link_libraries(${_exe} PRIVATE ${ARGN} wdase_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    # Tests read message texts and SQLSTATEs from the resource library.
    if(TARGET wdaseR)
      add_dependencies(${_exe} wdaseR)
    endif()
    gtest_discover_tests(${_exe} ${WDASE_DISCOVERY}
      PROPERTIES ${WDASE_GUARDED} ENVIRONMENT "WDASE_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endforeach()
endfunction()

# wdase_hang_guards(): every test the calling folder adds itself (add_test)
# gets a time-out of at least WDASE_HANG_GUARD seconds.
function(wdase_hang_guards)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  foreach(_t ${_tests})
    get_test_property(${_t} TIMEOUT _timeout)
    if(NOT _timeout OR _timeout LESS WDASE_HANG_GUARD)
      set_tests_properties(${_t} PROPERTIES TIMEOUT ${WDASE_HANG_GUARD})
    endif()
  endforeach()
endfunction()
