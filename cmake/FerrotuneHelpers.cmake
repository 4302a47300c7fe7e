# Shared build settings for every target of our own.

# libstdc++ 12's std::stable_sort takes its buffer from get_temporary_buffer,
# which recent clang reports as deprecated where our code calls the sort; that
# report stays a warning there.
set(FERROTUNE_WARNINGS -Wall -Wextra -Werror $<$<CXX_COMPILER_ID:Clang>:-Wno-error=deprecated-declarations>)
set(FERROTUNE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
# GCC's flow analysis sees through the sanitizers' shadow checks poorly and
# reports values it cannot prove initialised (seen on std::optional holding
# shared pointers at -O1). The normal build keeps the warning as an error; the
# sanitizer build leaves it to the normal build and to ASan itself.
# The option is GCC's own (clang refuses it under -Werror).
set(FERROTUNE_SANITIZER_WARNINGS $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)

# Unity build (scripts/build.sh turns it on): a target's sources compile in
# batches, each batch one translation unit, so the Qt, QCoro, GoogleTest and
# standard headers are parsed and their templates instantiated once per batch instead
# of once per source (a source spends about 60 % of its compile parsing them).
# The sources of a batch share their file scope: names in anonymous
# namespaces, static functions and using declarations must differ between
# the sources of one target, or the source goes on FERROTUNE_UNITY_EXCLUDED.
option(FERROTUNE_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)
set(FERROTUNE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
# Sources that compile on their own in a unity build (paths from the
# repository root): each would share a name at file scope with another source
# of its target that cannot simply be renamed. None at present.
set(FERROTUNE_UNITY_EXCLUDED
)

# Marks FERROTUNE_UNITY_EXCLUDED to compile on their own in every target that
# lists them; called once, after every target exists.
function(ferrotune_apply_unity_exclusions)
  if(NOT FERROTUNE_UNITY_BUILD OR NOT FERROTUNE_UNITY_EXCLUDED)
    return()
  endif()
  set(excluded)
  foreach(path ${FERROTUNE_UNITY_EXCLUDED})
    list(APPEND excluded ${PROJECT_SOURCE_DIR}/${path})
  endforeach()
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(sources ${target} SOURCES)
      if(NOT sources)
        continue()
      endif()
      foreach(source ${sources})
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE absolute)
        if(absolute IN_LIST excluded)
          set_source_files_properties(${absolute} TARGET_DIRECTORY ${target}
            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()

# Applies warnings (and sanitizers when enabled) to a target of ours.
function(ferrotune_target_settings target)
  target_compile_options(${target} PRIVATE ${FERROTUNE_WARNINGS})
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(FERROTUNE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${FERROTUNE_UNITY_BATCH_SIZE})
    # A source included in a batch counts as a header to GCC, which then
    # reports each coroutine frame that holds a value of an anonymous
    # namespace's type, a warning meant for classes in shared headers. The
    # option is GCC's own: clang has no such warning and refuses the option
    # under -Werror.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(FERROTUNE_SANITIZE)
    target_compile_options(${target} PRIVATE ${FERROTUNE_SANITIZER_FLAGS} ${FERROTUNE_SANITIZER_WARNINGS})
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
  # Headers sit beside their sources; code includes them by their path from
  # the repository root: <core/catalog/CatalogValues.h>.
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  # The concern folders below add their headers to this module.
  set(FERROTUNE_MODULE ${name} PARENT_SCOPE)
endfunction()

# The direct subfolders that have a CMakeLists.txt, sorted by name, less
# those named after EXCLUDE: ferrotune_concern_folders(<out> [EXCLUDE ...]).
function(ferrotune_concern_folders out)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  set(folders)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt
       AND NOT child IN_LIST ARG_EXCLUDE)
      list(APPEND folders ${child})
    endif()
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Adds every concern folder: ferrotune_add_concern_folders([EXCLUDE ...]).
function(ferrotune_add_concern_folders)
  ferrotune_concern_folders(folders ${ARGN})
  foreach(child ${folders})
    add_subdirectory(${child})
    # A concern's headers belong to its module's sources, so moc sees every
    # QObject header, also those without a source file of the same name.
    if(FERROTUNE_MODULE)
      file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/*.h)
      target_sources(${FERROTUNE_MODULE} PRIVATE ${headers})
    endif()
  endforeach()
endfunction()

# A GoogleTest executable: ferrotune_add_test(<name> SOURCES ... LIBS ... [DESKTOP] [X11] [SERIAL] [TIMEOUT s]
# [LOCKS name...]).
# DESKTOP marks tests that need the desktop session (X server, session bus,
# keyring); they carry the ctest label "desktop". X11 tests are desktop tests
# whose Qt runs on the session's X display (QT_QPA_PLATFORM=xcb) rather than
# offscreen. SERIAL tests run alone (for example, they own the program's name
# on the session bus, or read back what the X server shows of their windows,
# which another test's window could cover). LOCKS names what a test takes
# on the shared session and another test of the same lock may want at once
# (a well-known name on the session bus, say): tests holding one lock never
# run together, yet run beside everything else. TIMEOUT bounds one test case.
#
# With FERROTUNE_TEST_PER_CASE each test case is a ctest test of its own (a
# process per case: the finest reports, and `ctest -R Case` picks one case).
# Without it each executable is one ctest test that runs all its cases in one
# process. A process that loads Qt under the sanitizers takes seconds to start,
# and there are a thousand cases, so the sanitizer build runs executables whole.
function(ferrotune_add_test name)
  if(NOT FERROTUNE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "DESKTOP;X11;SERIAL" "TIMEOUT" "SOURCES;LIBS;LOCKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  ferrotune_target_settings(${name})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ferrotune_testsupport GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(labels unit)
  set(environment "")
  if(ARG_DESKTOP OR ARG_X11)
    set(labels desktop)
  endif()
  if(ARG_X11)
    set(environment "QT_QPA_PLATFORM=xcb")
  endif()
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  # gtest_discover_tests writes the properties out as a flat list, where an
  # empty value would vanish and shift the rest: only set ones go in.
  set(optional_properties "")
  if(environment)
    list(APPEND optional_properties ENVIRONMENT "${environment}")
  endif()
  if(ARG_LOCKS)
    list(APPEND optional_properties RESOURCE_LOCK "${ARG_LOCKS}")
  endif()
  if(FERROTUNE_TEST_PER_CASE)
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}" RUN_SERIAL ${serial} ${optional_properties})
  else()
    # The bound only catches a hang: the longest executable takes well under a
    # minute on one idle core.
    math(EXPR timeout "${ARG_TIMEOUT} * 5")
    if(timeout LESS 900)
      set(timeout 900)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT ${timeout} LABELS "${labels}" RUN_SERIAL ${serial} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      ${optional_properties})
  endif()
endfunction()
