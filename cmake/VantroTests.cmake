# Tests sit beside the code they test: every directory that holds files named
# *_test.cpp becomes one test executable, named after the directory
# (core/db/queries -> core_db_queries_tests), linked with the core library and tests/support.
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
    add_executable(${name}_tests ${sources} "${CMAKE_SOURCE_DIR}/tests/support/test_environment.cpp")
    target_link_libraries(${name}_tests PRIVATE vantro_test_support GTest::gmock_main)
    if(rel MATCHES "^app(/|$)")
      target_link_libraries(${name}_tests PRIVATE app_lib)
    endif()
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "VANTRO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()
