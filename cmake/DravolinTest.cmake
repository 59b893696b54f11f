# The tests' GoogleTest and their one way of being declared, for every folder that has tests
# (tests/, testkit/tests/): include() this file.
if(TARGET GTest::gtest)
  # found already, and seen from here
elseif(CMAKE_CROSSCOMPILING)
  # No GoogleTest is installed for the target: build Debian's sources once, in this build folder.
  set(DRAVOLIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${DRAVOLIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# dravolin_test(NAME SOURCES ... LIBS ... [OWN_MAIN] [TIMEOUT s] [PROPERTIES ...]): one
# executable per layer; every test of the layer links that layer's library only. Every test
# gets a time-out (TIMEOUT seconds, 60 unless given), so that nothing can hang CI. The calling
# folder's fixtures/ is DRAVOLIN_FIXTURES; testkit_editions names the editions' schemas.
function(dravolin_test name)
  cmake_parse_arguments(T "OWN_MAIN" "TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} testkit_udl testkit_editions GTest::gtest
                                        dravolin_warnings)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE DRAVOLIN_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
  # A cross build lists its tests when CTest runs (under the emulator), not while building.
  if(CMAKE_CROSSCOMPILING)
    set(discovery DISCOVERY_MODE PRE_TEST)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES ${discovery}
                       PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
endfunction()
