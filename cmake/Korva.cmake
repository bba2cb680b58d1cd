# Every subfolder that holds code is one target, named after its path below the
# project root ("dicom/util" -> dicom_util). Test programs take that name as
# their prefix (dicom_util_test_utils).
function(korva_target_name out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "${rel}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# The threaded test programs alone, so that the ThreadSanitizer build compiles
# nothing else.
add_custom_target(korva_threaded_tests)

# korva_test_paths(target): KORVA_SOURCE_DIR and KORVA_BINARY_DIR for a test
# program, from one object per build folder (testsupport/test_paths.h).
function(korva_test_paths target)
  if(NOT TARGET korva_test_paths)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/test_paths.cpp.in ${PROJECT_BINARY_DIR}/korva_test_paths.cpp @ONLY)
    add_library(korva_test_paths OBJECT ${PROJECT_BINARY_DIR}/korva_test_paths.cpp)
    target_include_directories(korva_test_paths PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:korva_test_paths>)
  target_compile_options(${target} PRIVATE -include ${PROJECT_SOURCE_DIR}/testsupport/test_paths.h)
endfunction()

# korva_test_programs(TESTS test... PROGRAMS MACRO target [MACRO target...]):
# each of the test programs that this build makes gets the programs it runs
# built before it, and their paths as compile definitions (MACRO="path").
function(korva_test_programs)
  cmake_parse_arguments(KP "" "" "TESTS;PROGRAMS" ${ARGN})
  foreach(t ${KP_TESTS})
    if(NOT TARGET ${t})
      continue()
    endif()
    set(pairs ${KP_PROGRAMS})
    while(pairs)
      list(POP_FRONT pairs macro program)
      add_dependencies(${t} ${program})
      target_compile_definitions(${t} PRIVATE ${macro}="$<TARGET_FILE:${program}>")
    endwhile()
  endforeach()
endfunction()

# korva_tests(LIBS lib... [THREADED test_x...] [RUNNER cmd...]): one test program
# per tests/test_*.cpp of the calling folder; LIBS is the target under test (and,
# rarely, an oracle). Those named in THREADED get the ctest label "threaded" (run
# under ThreadSanitizer by scripts/run-tests.sh --tsan). RUNNER is a command that
# runs the program, listing and every test alike (as scripts/with-xvfb.sh gives it
# a private X server); gtest_discover_tests takes it from the program's
# CROSSCOMPILING_EMULATOR.
function(korva_tests)
  cmake_parse_arguments(KT "" "" "LIBS;THREADED;RUNNER" ${ARGN})
  korva_target_name(prefix)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(exe ${prefix}_${name})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${KT_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    if(KT_RUNNER)
      set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR "${KT_RUNNER}")
    endif()
    korva_test_paths(${exe})
    set(labels)
    if(name IN_LIST KT_THREADED)
      set(labels LABELS threaded)
      add_dependencies(korva_threaded_tests ${exe})
    endif()
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${labels}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# korva_fuzzer(NAME src LIBS lib...): with -DKORVA_FUZZ=ON a libFuzzer target;
# otherwise the same source linked to a plain driver (cmake/fuzz_replay.cpp) as
# the test NAME_replay, which feeds it every file of tests/corpus/NAME (the
# inputs that once broke the parser, and seeds) with a time limit per input,
# the one scripts/fuzz.sh gives an input: a seed slower than that cannot be
# fuzzed from, in any build.
set(KORVA_FUZZ_REPLAY_SECONDS 10 CACHE STRING "Time limit per input of the fuzz corpus replay tests")
function(korva_fuzzer name src)
  cmake_parse_arguments(KF "" "" "LIBS" ${ARGN})
  if(KORVA_FUZZ)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${KF_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/tests/corpus/${name})
    if(NOT IS_DIRECTORY ${corpus})
      message(FATAL_ERROR "korva_fuzzer(${name}): no regression corpus in ${corpus}")
    endif()
    # The driver is the same for every target: one object serves them all.
    if(NOT TARGET korva_fuzz_replay)
      add_library(korva_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cpp)
    endif()
    add_executable(${name}_replay ${src} $<TARGET_OBJECTS:korva_fuzz_replay>)
    target_link_libraries(${name}_replay PRIVATE ${KF_LIBS} Threads::Threads)
    add_test(NAME ${name}_replay
      COMMAND ${name}_replay ${corpus} ${KORVA_FUZZ_REPLAY_SECONDS}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name}_replay PROPERTIES
      LABELS fuzz_replay ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# korva_library(name GLOBS pattern... [EXCLUDE file...] PUBLIC_LINKS lib...
#               PRIVATE_LINKS lib...)
# A static library from the sources the patterns find (relative to the calling
# folder), less those named in EXCLUDE (a program's main beside its library). A library its public headers include is a PUBLIC link; one only its
# sources include is PRIVATE; a library nothing includes is no link at all.
# A folder without sources makes no target: the target comes with its code.
#
# With KORVA_UNITY (the default) a library's sources compile in batches of
# eight, one compiler run a batch: the headers they share are read once a batch,
# which halves the libraries' compile time. Names a source keeps to itself (an
# anonymous namespace, static) must therefore differ across its library.
option(KORVA_UNITY "Compile each library's sources in batches (unity build)" ON)
function(korva_library name)
  cmake_parse_arguments(KL "" "" "GLOBS;EXCLUDE;PUBLIC_LINKS;PRIVATE_LINKS;LINKS" ${ARGN})
  if(KL_LINKS)
    message(FATAL_ERROR "korva_library(${name}): say PUBLIC_LINKS or PRIVATE_LINKS instead of LINKS")
  endif()
  set(src)
  foreach(g ${KL_GLOBS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${g})
    list(APPEND src ${found})
  endforeach()
  foreach(x ${KL_EXCLUDE})
    list(REMOVE_ITEM src ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  if(NOT src)
    message(FATAL_ERROR "korva_library(${name}): no sources match ${KL_GLOBS}")
  endif()
  add_library(${name} STATIC ${src})
  if(KORVA_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${KL_PUBLIC_LINKS} PRIVATE ${KL_PRIVATE_LINKS})
endfunction()

# Programs and shared libraries that ship together (korvaViewer, the print and
# transcoding libraries, the child programs) land in one folder, where each
# finds the others beside itself through /proc/self/exe.
set(KORVA_DELIVERABLE_DIR ${PROJECT_BINARY_DIR}/bin)

# korva_deliverable(target...): builds the targets into KORVA_DELIVERABLE_DIR.
function(korva_deliverable)
  foreach(t ${ARGN})
    set_target_properties(${t} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${KORVA_DELIVERABLE_DIR}
      LIBRARY_OUTPUT_DIRECTORY ${KORVA_DELIVERABLE_DIR})
  endforeach()
endfunction()

# korva_leakcheck_options(): in the address-sanitizer build, gives every program
# the leak checker's options of cmake/leakcheck_options.cpp. Called once every
# folder is read. One object serves them all.
function(korva_leakcheck_options)
  add_library(korva_leakcheck OBJECT ${PROJECT_SOURCE_DIR}/cmake/leakcheck_options.cpp)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_sources(${t} PRIVATE $<TARGET_OBJECTS:korva_leakcheck>)
      endif()
    endforeach()
  endwhile()
endfunction()
