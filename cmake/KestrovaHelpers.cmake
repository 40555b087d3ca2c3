# Uniform targets: every library folder is one static library whose sources are the
# folder's .cpp files; every test folder is one GoogleTest binary.

set(KESTROVA_WARNINGS -Wall -Wextra -Wno-missing-field-initializers
  # g++ 12 reports these from inlined standard-library code at -O2 where nothing is wrong.
  $<$<CONFIG:Release>:-Wno-maybe-uninitialized -Wno-restrict>)

# kestrova_add_library(NAME DIR <dir> [QT_FREE] [LINKS ...])
function(kestrova_add_library name)
  cmake_parse_arguments(ARG "QT_FREE" "DIR" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  add_library(${name} STATIC ${sources})
  target_compile_options(${name} PRIVATE ${KESTROVA_WARNINGS})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  if(ARG_QT_FREE)
    foreach(dep IN LISTS ARG_LINKS)
      if(dep MATCHES "^Qt")
        message(FATAL_ERROR "${name} must stay Qt-free but links ${dep}")
      endif()
    endforeach()
  endif()
endfunction()

# kestrova_add_test(NAME DIR <dir> LABELS <labels> LINKS ...)
function(kestrova_add_test name)
  cmake_parse_arguments(ARG "" "DIR" "LINKS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_compile_options(${name} PRIVATE ${KESTROVA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} kestrova_test_support GTest::gmock GTest::gtest)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()
