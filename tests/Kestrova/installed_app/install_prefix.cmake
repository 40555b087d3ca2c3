# cmake -P install_prefix.cmake <build dir>: a fresh install of the build tree into
# $KESTROVA_TEST_INSTALL_PREFIX, exactly as a user installs it.
set(build "${CMAKE_ARGV3}")
set(prefix "$ENV{KESTROVA_TEST_INSTALL_PREFIX}")
if(NOT build OR NOT prefix)
  message(FATAL_ERROR "usage: KESTROVA_TEST_INSTALL_PREFIX=<prefix> cmake -P install_prefix.cmake <build dir>")
endif()
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}" RESULT_VARIABLE result
  OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install ${build} --prefix ${prefix} failed: ${result}")
endif()
if(NOT EXISTS "${prefix}/bin/kestrova-app")
  message(FATAL_ERROR "the install holds no bin/kestrova-app")
endif()
