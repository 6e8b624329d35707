# zerran_test(<name> LABELS <labels> SOURCES <files...> [LIBS <targets...>] [WITHOUT_ENGINE])
# One GoogleTest executable per area, registered with CTest under its labels. Tests of the parts
# that stand without the engine (WITHOUT_ENGINE) skip the engine's test support and its library.
function(zerran_test name)
  cmake_parse_arguments(ARG "WITHOUT_ENGINE" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(NOT ARG_WITHOUT_ENGINE)
    target_link_libraries(${name} PRIVATE zerran-test-support)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  zerran_unity_build(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()
