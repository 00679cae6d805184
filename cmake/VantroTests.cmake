# Tests sit beside the code they test: every directory that holds files named
# *_test.cpp becomes one test executable, named after the directory
# (core/db/queries -> core_db_queries_tests), linked with the core library and tests/support.
# Each test is labelled with its program's name (ctest -L core_db_queries_tests).
function(vantro_add_test_dirs root)
  file(GLOB_RECURSE test_files CONFIGURE_DEPENDS "${root}/*_test.cpp")
  set(dirs "")
  foreach(f IN LISTS test_files)
    get_filename_component(d "${f}" DIRECTORY)
    list(APPEND dirs "${d}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d IN LISTS dirs)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${d}")
    string(REPLACE "/" "_" name "${rel}")
    file(GLOB sources CONFIGURE_DEPENDS "${d}/*_test.cpp")
    add_executable(${name}_tests ${sources})
    # The global test environment is compiled once (an object library) and its
    # object linked whole into every test program, so its registration runs.
    target_link_libraries(${name}_tests PRIVATE vantro_test_environment vantro_test_support GTest::gmock_main)
    vantro_test_build_settings(${name}_tests)
    vantro_test_program_settings(${name}_tests)
    if(VANTRO_TEST_PCH)
      target_precompile_headers(${name}_tests REUSE_FROM vantro_test_environment)
    endif()
    if(VANTRO_TEST_UNITY)
      # The test files of one program compile as one unit: the test libraries'
      # templates are instantiated and optimised once per program instead of
      # once per file. Each file's anonymous namespace then shares the unit, so
      # helper names must differ between the test files of one directory.
      set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    endif()
    if(rel MATCHES "^app(/|$)")
      target_link_libraries(${name}_tests PRIVATE app_lib)
    endif()
    # Tests are listed when ctest starts rather than after each link: the
    # build does not wait on the programs, and sanitizer builds list them
    # under the environment that ctest runs in.
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "VANTRO_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                                    LABELS "${name}_tests")
  endforeach()
endfunction()

# Compile settings of the test programs' own sources (not of the core they
# test, which keeps the build's settings). Line tables are all the debug
# information the tests need: failures and sanitizer reports still name file
# and line, and the objects and links are much smaller.
function(vantro_test_build_settings target)
  # GCC 12 reports false -Warray-bounds and -Wstringop-overflow in the std::string copies its
  # optimiser inlines into the larger units of the test programs (precompiled
  # headers and unity builds change what it inlines). The core keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  if(VANTRO_TEST_LINE_TABLES_ONLY)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
  endif()
endfunction()

# The test programs' own sources (test bodies, and the test environment that
# owns their precompiled header) are mostly calls into the code they test:
# -Og compiles them in about two thirds of -O2's time and they run about as
# fast, since the core, the app library and the fake service keep the build's
# optimisation. Debug builds keep -O0.
function(vantro_test_program_settings target)
  if(VANTRO_TEST_OG)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
  endif()
endfunction()
