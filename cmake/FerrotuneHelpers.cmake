# Shared build settings for every target of our own.

set(FERROTUNE_WARNINGS -Wall -Wextra -Werror)
set(FERROTUNE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# Applies warnings (and sanitizers when enabled) to a target of ours.
function(ferrotune_target_settings target)
  target_compile_options(${target} PRIVATE ${FERROTUNE_WARNINGS})
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(FERROTUNE_SANITIZE)
    target_compile_options(${target} PRIVATE ${FERROTUNE_SANITIZER_FLAGS})
    target_link_options(${target} PUBLIC ${FERROTUNE_SANITIZER_FLAGS})
  endif()
endfunction()

# A module library: ferrotune_module(<name> [LIBS ...]).
# Every subfolder of the module with a CMakeLists.txt adds its sources to it
# with target_sources(); folders are picked up automatically.
function(ferrotune_module name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_library(${name} STATIC)
  ferrotune_target_settings(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt, sorted by name.
function(ferrotune_add_concern_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A GoogleTest executable: ferrotune_add_test(<name> SOURCES ... LIBS ... [DESKTOP] [TIMEOUT s]).
# DESKTOP marks tests that need the desktop session (X server, session bus,
# keyring); they carry the ctest label "desktop".
function(ferrotune_add_test name)
  if(NOT FERROTUNE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "DESKTOP" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  ferrotune_target_settings(${name})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ferrotune_testsupport GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(labels unit)
  if(ARG_DESKTOP)
    set(labels desktop)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
endfunction()
