# Uniform targets: every library is one static library whose sources are the .cpp files of its
# folders (a folder belongs to one library); every test folder is one GoogleTest binary.

# Runs a window test on an X server of its own (tests/support/own_display.sh).
set(KESTROVA_OWN_DISPLAY "${CMAKE_CURRENT_LIST_DIR}/../tests/support/own_display.sh")
cmake_path(NORMAL_PATH KESTROVA_OWN_DISPLAY)

# Most of a file's compile goes to the Qt, GoogleTest and JSON headers it reads. Unity builds
# compile a target's sources in batches, so those headers are parsed once per batch instead of
# once per file. Set globally so every target gets it, whichever function or folder adds it.
# Batches of 16: two batches of 8 merged compile in 50-60 % of the pair's time, since the
# headers dominate; 16 still leaves --parallel enough batches to run.
option(KESTROVA_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)
set(KESTROVA_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch")
set(CMAKE_UNITY_BUILD ${KESTROVA_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KESTROVA_UNITY_BATCH_SIZE})
# Test binaries are batched the same way: a helper local to one test file is named for it, and
# helpers the files share live in tests/support or the binary's folder.
option(KESTROVA_UNITY_BUILD_TESTS "Batch the test binaries' sources too" ON)

include(KestrovaPch)

set(KESTROVA_WARNINGS -Wall -Wextra -Wno-missing-field-initializers
  # g++ 12 reports these from inlined standard-library code at -O2 where nothing is wrong.
  $<$<CONFIG:Release>:-Wno-maybe-uninitialized -Wno-restrict>)

# kestrova_add_library(NAME DIR <dir> | DIRS <dir>... [QT_FREE] [LINKS ...] [PRIVATE_LINKS ...])
# PRIVATE_LINKS: libraries only the library's own .cpp files use, whose headers its users never see.
function(kestrova_add_library name)
  cmake_parse_arguments(ARG "QT_FREE" "DIR" "DIRS;LINKS;PRIVATE_LINKS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIR ARG_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND sources ${dir_sources})
  endforeach()
  add_library(${name} STATIC ${sources})
  # A library of several folders is batched folder by folder: each folder names its own
  # helpers (a `texts` alias, `kSpacing`) as if it were alone.
  set(index 0)
  foreach(dir IN LISTS ARG_DIR ARG_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS "${dir}/*.cpp")
    set(position 0)
    foreach(source IN LISTS dir_sources)
      math(EXPR batch "${position} / ${KESTROVA_UNITY_BATCH_SIZE}")
      set_source_files_properties("${source}" PROPERTIES UNITY_GROUP "${index}_${batch}")
      math(EXPR position "${position} + 1")
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  set_target_properties(${name} PROPERTIES UNITY_BUILD_MODE GROUP)
  target_compile_options(${name} PRIVATE ${KESTROVA_WARNINGS})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  if(ARG_QT_FREE)
    set_property(GLOBAL APPEND PROPERTY KESTROVA_QT_FREE_LIBRARIES ${name})
  endif()
  _kestrova_pch_register(${name} library)
endfunction()

# Fails the configure when a Qt-free library reaches Qt through any chain of links. Runs once
# every folder is added, since a library may link a target declared later.
function(kestrova_check_qt_free)
  get_property(libraries GLOBAL PROPERTY KESTROVA_QT_FREE_LIBRARIES)
  foreach(library IN LISTS libraries)
    set(seen "")
    set(pending "${library}")
    # Each entry of `via` is the chain that led to the target at the same place in `pending`.
    set(via "${library}")
    while(pending)
      list(POP_FRONT pending current)
      list(POP_FRONT via chain)
      if(current IN_LIST seen)
        continue()
      endif()
      list(APPEND seen "${current}")
      set(links "")
      foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(values "${current}" ${property})
        if(values)
          list(APPEND links ${values})
        endif()
      endforeach()
      foreach(link IN LISTS links)
        # $<LINK_ONLY:x> and similar wrappers still link x.
        string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" link "${link}")
        if(link MATCHES "^Qt[0-9]*::" OR link MATCHES "^Qt[0-9]*[A-Z]")
          string(REPLACE ";" " -> " chain_text "${chain};${link}")
          message(FATAL_ERROR "${library} must stay Qt-free but links ${link} (${chain_text})")
        endif()
        if(TARGET "${link}")
          get_target_property(aliased "${link}" ALIASED_TARGET)
          if(aliased)
            set(link "${aliased}")
          endif()
          list(APPEND pending "${link}")
          list(APPEND via "${chain} -> ${link}")
        endif()
      endforeach()
    endwhile()
  endforeach()
endfunction()

# kestrova_add_test(NAME DIR <dir> [SUBDIRS <subfolder>...] LABELS <labels> LINKS ... [QT]
#                   [ENVIRONMENT ...] [GNOME_CASES <gtest filter>])
# SUBDIRS: subfolders of DIR whose tests build into the same binary (a library of several folders).
# QT: the binary's main creates a QApplication; unless the labels include "gui" it runs on
# the offscreen platform, so only window tests need the X server that test.sh starts.
# GNOME_CASES: keyboard cases of a window test that run once more, named "gnome/<case>" and
# labelled "gnome", under GNOME's platform theme (which lets Return press a focused button).
function(kestrova_add_test name)
  cmake_parse_arguments(ARG "QT" "DIR;GNOME_CASES" "SUBDIRS;LINKS;LABELS;ENVIRONMENT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  foreach(subdir IN LISTS ARG_SUBDIRS)
    file(GLOB subdir_sources CONFIGURE_DEPENDS "${ARG_DIR}/${subdir}/*.cpp")
    list(APPEND sources ${subdir_sources})
  endforeach()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_compile_options(${name} PRIVATE ${KESTROVA_WARNINGS})
  set(environment ${ARG_ENVIRONMENT})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE kestrova_qt_test_main)
    if(NOT "gui" IN_LIST ARG_LABELS)
      list(APPEND environment "QT_QPA_PLATFORM=offscreen")
    endif()
  else()
    target_link_libraries(${name} PRIVATE kestrova_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} kestrova_test_support GTest::gmock GTest::gtest)
  _kestrova_pch_register(${name} test)
  # Each window test case gets an X server of its own, so they run side by side.
  if("gui" IN_LIST ARG_LABELS)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${KESTROVA_OWN_DISPLAY}")
  endif()
  _kestrova_discover_labelled_tests(${name} "${ARG_DIR}" "${ARG_LABELS}" "${environment}")
  if(ARG_GNOME_CASES)
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${ARG_GNOME_CASES}"
      TEST_PREFIX "gnome/"
      TEST_LIST ${name}_gnome_TESTS
      PROPERTIES TIMEOUT 300)
    set(gnome_environment ${environment} "XDG_CURRENT_DESKTOP=GNOME")
    _kestrova_set_test_properties(${name} gnome "${ARG_LABELS};gnome" "${gnome_environment}")
  endif()
endfunction()

# How many cases ctest runs at once (test.sh passes its --parallel; 0: not known). A case that
# records keeps cores for its encoder, but never every slot: Layout.compilesAlone holds one for
# most of the run, and a case that waits for all of them waits for that check to end. On two
# cores the recording cases then ran one after another once it had, some ten minutes.
set(KESTROVA_TEST_SLOTS 0 CACHE STRING "Cases ctest runs at once (0: not known)")
function(kestrova_recording_processors out wanted)
  set(processors ${wanted})
  if(KESTROVA_TEST_SLOTS GREATER 1 AND processors GREATER_EQUAL KESTROVA_TEST_SLOTS)
    math(EXPR processors "${KESTROVA_TEST_SLOTS} - 1")
  endif()
  set(${out} ${processors} PARENT_SCOPE)
endfunction()

# NOTE: a list (several labels, several variables) cannot pass through gtest_discover_tests'
# PROPERTIES, so a script that ctest runs after the discovered tests are added sets them.
function(_kestrova_set_test_properties name group labels environment)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_${group}_properties.cmake")
  set(extra "")
  if(environment)
    set(extra " ENVIRONMENT \"${environment}\"")
  endif()
  # A screen recording encodes live and gives up when its encoder falls half a second behind:
  # ctest keeps cores free for the cases that record ("live") instead of filling them with
  # other tests. Without timings of an earlier run (a fresh clone) ctest starts tests by COST:
  # a case holding three cores goes first, since later it waits for three to be free at once
  # and the run ends on a tail of them; long cases ("slow") go next, so none starts last. One
  # live case runs at a time (the lock the installed app's recording cases share), so the
  # cores they keep never add up to a machine left half idle.
  if("live" IN_LIST labels)
    kestrova_recording_processors(processors 3)
    string(APPEND extra " PROCESSORS ${processors} COST 300 RESOURCE_LOCK live_encoder")
  elseif("slow" IN_LIST labels)
    string(APPEND extra " COST 100")
  endif()
  file(WRITE "${script}"
    "foreach(test IN LISTS ${name}_${group}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\"${extra})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# Cases with labels beyond their binary's (root, slow, live): DIR/test_labels.cmake may
# set `kestrova_test_labels` to pairs of "<label>[,<label>...]" and a gtest filter. Each group
# is discovered on its own and its tests get the binary's labels plus the group's; the rest
# are discovered as before. A test belongs to one group at most. The group "inner" names cases
# that only another test runs (a half run again as another user, or inside a desktop the test
# starts): they are not registered at all, so a run's skipped tests are only what it lacks.
function(_kestrova_discover_labelled_tests name dir labels environment)
  set(kestrova_test_labels "")
  if(EXISTS "${dir}/test_labels.cmake")
    include("${dir}/test_labels.cmake")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${dir}/test_labels.cmake")
  endif()
  set(grouped "")
  set(group 0)
  while(kestrova_test_labels)
    list(POP_FRONT kestrova_test_labels extra filter)
    string(APPEND grouped ":${filter}")
    if(extra STREQUAL "inner")
      continue()
    endif()
    math(EXPR group "${group} + 1")
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${filter}"
      TEST_LIST ${name}_labelled${group}_TESTS
      PROPERTIES TIMEOUT 300)
    string(REPLACE "," ";" extra "${extra}")
    _kestrova_set_test_properties(${name} labelled${group} "${labels};${extra}" "${environment}")
  endwhile()
  set(rest "")
  if(grouped)
    string(SUBSTRING "${grouped}" 1 -1 grouped)
    set(rest TEST_FILTER "-${grouped}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    ${rest}
    TEST_LIST ${name}_rest_TESTS
    PROPERTIES TIMEOUT 300)
  _kestrova_set_test_properties(${name} rest "${labels}" "${environment}")
endfunction()

# Adds every immediate subfolder of DIR that has a CMakeLists.txt, so new areas need no edit here.
function(kestrova_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true "${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# Makes every program that links `library` (directly or through other links) depend on
# `module`, a plugin the library loads at run time, so building any such program alone builds
# the plugin too. The library itself cannot depend on it when the plugin links the library.
function(kestrova_programs_load_module library module)
  kestrova_source_directories(directories)
  foreach(directory IN LISTS directories)
    get_directory_property(targets DIRECTORY "${directory}" BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "EXECUTABLE")
        continue()
      endif()
      set(seen "")
      set(pending ${target})
      while(pending)
        list(POP_FRONT pending current)
        if(current IN_LIST seen OR NOT TARGET "${current}")
          continue()
        endif()
        list(APPEND seen "${current}")
        if(current STREQUAL library)
          add_dependencies(${target} ${module})
          break()
        endif()
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
          get_target_property(values "${current}" ${property})
          foreach(link IN LISTS values)
            string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" link "${link}")
            if(TARGET "${link}")
              list(APPEND pending "${link}")
            endif()
          endforeach()
        endforeach()
      endwhile()
    endforeach()
  endforeach()
endfunction()

# Every folder the build added, the source root first, each before its subfolders.
function(kestrova_source_directories out)
  set(pending "${CMAKE_SOURCE_DIR}")
  set(directories "")
  while(pending)
    list(POP_FRONT pending directory)
    list(APPEND directories "${directory}")
    get_directory_property(children DIRECTORY "${directory}" SUBDIRECTORIES)
    list(APPEND pending ${children})
  endwhile()
  set(${out} ${directories} PARENT_SCOPE)
endfunction()
