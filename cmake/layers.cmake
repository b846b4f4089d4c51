# qpc_layer(NAME [LINK targets...] [TEST_LINK targets...] [DEFINES definitions...]
#           [LABELS labels...])
#
# One folder, one static library: every *.cpp in the folder (and its sub-folders) except tests
# (*_test.cpp) and program entries (*_main.cpp). A sub-folder with a CMakeLists.txt of its own is a
# layer of its own and is left out. Tests beside the sources form NAME_tests, run through ctest one
# gtest case at a time, carrying LABELS (`unit` for the quick loop, `ctest -L unit`). New files
# need no edit here.
function(qpc_layer name)
  cmake_parse_arguments(L "" "" "LINK;TEST_LINK;DEFINES;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE own_layers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(own ${own_layers})
    get_filename_component(own_dir ${own} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${own_dir}/")
  endforeach()
  set(tests ${sources})
  list(FILTER sources EXCLUDE REGEX "(_test|_main)\\.cpp$")
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${L_LINK})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${L_LINK})
  endif()
  if(sources)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_compile_definitions(${name} PUBLIC ${L_DEFINES})
  else()
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_compile_definitions(${name} INTERFACE ${L_DEFINES})
  endif()
  if(tests AND NOT QPC_FUZZ)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${L_TEST_LINK} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      QPC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QPC_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    set(properties)
    if(L_LABELS)
      set(properties PROPERTIES LABELS "${L_LABELS}")
    endif()
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60 ${properties})
  endif()
endfunction()
