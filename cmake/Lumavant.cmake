# lumavant_library(<folder> DEPS <targets...>)
# Builds every .cpp below src/<folder>/ into the static library lumavant_<folder>
# (an interface library while the folder has no sources yet); EXCLUDE names files to leave out.
function(lumavant_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  set(target lumavant_${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${excluded})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${LUMAVANT_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  set(LUMAVANT_EXE_LIBS ${LUMAVANT_EXE_LIBS} ${target} PARENT_SCOPE)
endfunction()

# The test programs' own code is compiled at -O1 in Release: it takes half the compile time of -O3
# and the code under test keeps the libraries' flags. Assertions stay on either way.
set(LUMAVANT_TEST_OPTIMIZE $<$<CONFIG:Release>:-O1>)
# Test sources are compiled in unity groups of up to eight files that share no top-level name
# (cmake/unity_groups.py): each group parses gtest and the project's headers once.
option(LUMAVANT_TEST_UNITY "Compile test sources in unity groups" ON)
find_program(LUMAVANT_PYTHON python3 REQUIRED)

# lumavant_tests(<folder> DEPS <targets...>)
# Builds every .cpp below tests/<folder>/ into <folder>_tests and registers its cases with CTest.
function(lumavant_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${folder}_tests)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${LUMAVANT_WARNINGS} ${LUMAVANT_TEST_OPTIMIZE})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE LUMAVANT_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${folder}/data"
                                               LUMAVANT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(LUMAVANT_TEST_UNITY)
    execute_process(COMMAND ${LUMAVANT_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py 8 ${sources}
                    OUTPUT_VARIABLE groups COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" groups "${groups}")
    foreach(entry ${groups})
      string(REGEX MATCH "^(.*):([0-9]*)$" matched "${entry}")
      if(CMAKE_MATCH_2 STREQUAL "")
        set_source_files_properties(${CMAKE_MATCH_1} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      else()
        set_source_files_properties(${CMAKE_MATCH_1} PROPERTIES UNITY_GROUP ${target}_${CMAKE_MATCH_2})
      endif()
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # The groups follow the files' top-level names: an edit of a test file groups again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
