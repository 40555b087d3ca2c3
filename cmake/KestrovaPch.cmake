# Precompiled headers shared by families of targets. Even batched, most of a compile goes to the
# same standard, JSON, GoogleTest and Qt headers; each family compiles them once and every
# target of the family loads the result (REUSE_FROM), so the flags of a family must match.
option(KESTROVA_PRECOMPILED_HEADERS "Precompile the standard, JSON, GoogleTest and Qt headers" ON)

# The families that get their headers precompiled: library, qt_library, test, qt_test. Measured
# against the batched build (bench/README.md, "Compile time"), the libraries lost and the tests
# were not reached: loading a header of 114-201 MB costs a compile 5-11 s of CPU, about what a
# batch of 8 spends on the headers it reads itself, and the libraries' compiles took 15-26 %
# more CPU with it. Name a family here to measure it again.
set(KESTROVA_PCH_FAMILIES "" CACHE STRING "Families of targets given precompiled headers")

set(_kestrova_pch_standard
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
  <cstdlib> <cstring> <expected> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <set> <string> <string_view> <thread> <utility> <variant> <vector> <nlohmann/json.hpp>)
set(_kestrova_pch_gtest <gtest/gtest.h>)
# No QtTest header: Qt6::Test defines the reading target's own folders, which would make the
# header differ from target to target.
set(_kestrova_pch_qt <QObject> <QString> <QPointer> <QUrl> <QUuid> <QWidget> <QLabel>
  <QPushButton> <QBoxLayout> <QLineEdit>)
set(_kestrova_pch_qt_test <QApplication>)

if(KESTROVA_PRECOMPILED_HEADERS AND KESTROVA_PCH_FAMILIES)
  # A precompiled header is only loaded where the macros it reads are defined alike. Some
  # packages' flags bring -pthread (it defines _REENTRANT), so every file gets it.
  add_compile_options(-pthread)

  # ccache caches compiles that load a precompiled header only with this sloppiness: it cannot
  # see the header's __DATE__/__TIME__ nor a #define in front of it (there is none: CMake puts
  # the header first). Added to the launcher so builds through ccache need nothing else.
  foreach(lang C CXX)
    set(launcher "${CMAKE_${lang}_COMPILER_LAUNCHER}")
    if(NOT launcher)
      continue()
    endif()
    list(GET launcher 0 program)
    get_filename_component(program_name "${program}" NAME)
    if(NOT program_name STREQUAL "ccache")
      continue()
    endif()
    set(sloppiness "$ENV{CCACHE_SLOPPINESS}")
    if(NOT sloppiness)
      execute_process(COMMAND "${program}" --get-config sloppiness
        OUTPUT_VARIABLE sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    string(REPLACE " " "" sloppiness "${sloppiness}")
    string(REPLACE "," ";" sloppiness "${sloppiness}")
    list(APPEND sloppiness pch_defines time_macros)
    list(REMOVE_DUPLICATES sloppiness)
    list(REMOVE_ITEM sloppiness "")
    string(JOIN "," sloppiness ${sloppiness})
    set(CMAKE_${lang}_COMPILER_LAUNCHER "${CMAKE_COMMAND}" -E env "CCACHE_SLOPPINESS=${sloppiness}"
      ${launcher})
  endforeach()
endif()

# kestrova_add_library and kestrova_add_test register their targets; the family is decided
# once every target exists, since it depends on what a target's links bring.
function(_kestrova_pch_register target kind)
  set_property(GLOBAL APPEND PROPERTY KESTROVA_PCH_${kind}_TARGETS ${target})
endfunction()

# Whether TARGET's own sources see Qt Widgets' headers: its links, and what they pass on to
# their users (a library's private links reach its users only as $<LINK_ONLY:...>).
function(_kestrova_pch_sees_widgets target out)
  get_target_property(pending ${target} LINK_LIBRARIES)
  if(NOT pending)
    set(pending "")
  endif()
  set(seen "")
  set(result FALSE)
  while(pending)
    list(POP_FRONT pending link)
    if(link MATCHES "^\\$<LINK_ONLY:")
      continue()
    endif()
    if(link MATCHES "^Qt[0-9]*::Widgets$")
      set(result TRUE)
      break()
    endif()
    if(NOT TARGET "${link}" OR link IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${link}")
    get_target_property(more "${link}" INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND pending ${more})
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The target that compiles FAMILY's header, made on first use. Libraries and tests are both
# compiled position-independent (-fPIC), as the precompiled header is.
function(_kestrova_pch_donor family out)
  set(donor kestrova_pch_${family})
  if(NOT TARGET ${donor})
    set(headers ${_kestrova_pch_standard})
    set(links nlohmann_json::nlohmann_json)
    if(family MATCHES "test")
      list(APPEND headers ${_kestrova_pch_gtest})
      list(APPEND links GTest::gtest)
    endif()
    if(family MATCHES "^qt_")
      list(APPEND headers ${_kestrova_pch_qt})
      list(APPEND links Qt6::Widgets)
    endif()
    if(family STREQUAL "qt_test")
      list(APPEND headers ${_kestrova_pch_qt_test})
    endif()
    set(source "${CMAKE_BINARY_DIR}/pch/${donor}.cpp")
    file(CONFIGURE OUTPUT "${source}" CONTENT "// Compiles the precompiled header only.\n" @ONLY)
    add_library(${donor} OBJECT "${source}")
    set_target_properties(${donor} PROPERTIES AUTOMOC OFF UNITY_BUILD OFF
      POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(${donor} PRIVATE ${links})
    target_compile_options(${donor} PRIVATE ${KESTROVA_WARNINGS})
    list(TRANSFORM headers REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
    target_precompile_headers(${donor} PRIVATE ${headers})
  endif()
  set(${out} ${donor} PARENT_SCOPE)
endfunction()

# Gives every registered target its family's precompiled header and writes the families to
# pch/families.txt (bench/compile_time/by_target.py --families sums a build's CPU by them).
function(kestrova_apply_precompiled_headers)
  set(lines "")
  foreach(kind library test)
    get_property(targets GLOBAL PROPERTY KESTROVA_PCH_${kind}_TARGETS)
    foreach(target IN LISTS targets)
      _kestrova_pch_sees_widgets(${target} widgets)
      set(family ${kind})
      if(widgets)
        set(family qt_${kind})
      endif()
      list(APPEND lines "${target} ${family}" "kestrova_pch_${family} ${family}")
      if(NOT KESTROVA_PRECOMPILED_HEADERS OR NOT family IN_LIST KESTROVA_PCH_FAMILIES)
        continue()
      endif()
      _kestrova_pch_donor(${family} donor)
      if(kind STREQUAL "test")
        # Executables default to -fPIE; what links Qt gets -fPIC from Qt anyway.
        target_compile_options(${target} PRIVATE -fPIC)
      endif()
      target_precompile_headers(${target} REUSE_FROM ${donor})
      # A file with options of its own (-O3) defines other macros than the header was made with.
      get_target_property(sources ${target} SOURCES)
      foreach(source IN LISTS sources)
        get_source_file_property(options "${source}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
        if(options)
          set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
            PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES lines)
  string(JOIN "\n" text ${lines})
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/pch/families.txt" CONTENT "${text}\n" @ONLY)
endfunction()
