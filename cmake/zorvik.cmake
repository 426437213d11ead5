# zorvik_library(NAME DEPS ...): one static library per directory. Every *.cpp of
# the directory goes into the library, every *_test.cpp into NAME_test, one
# GoogleTest executable registered with CTest.
function(zorvik_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;TEST_PROPERTIES" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  foreach(src ${all_sources})
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  add_library(${name} STATIC ${lib_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ZORVIK_TESTS AND test_sources)
    add_executable(${name}_test ${test_sources})
    target_compile_options(${name}_test PRIVATE -Wall -Wextra)
    target_link_libraries(${name}_test PRIVATE ${name} zorvik_testing ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    if(ARG_TEST_PROPERTIES)
      # Properties of every discovered test (a required fixture, its
      # environment).
      gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST PROPERTIES ${ARG_TEST_PROPERTIES})
    else()
      gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST)
    endif()
  endif()
endfunction()
