# korva_tests(LIBS lib... [THREADED test_x...]): one test program per
# tests/test_*.cpp of the calling folder; the programs named under THREADED run
# worker threads and carry the label "threaded" (ctest -L threaded under TSan).
function(korva_tests)
  cmake_parse_arguments(KT "" "" "LIBS;THREADED" ${ARGN})
  get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(exe ${module}_${name})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${KT_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_compile_definitions(${exe} PRIVATE
      KORVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      KORVA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    set(labels)
    if(name IN_LIST KT_THREADED)
      set(labels LABELS threaded)
    endif()
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${labels}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# korva_fuzzer(NAME src LIBS lib...): a libFuzzer target, built with -DKORVA_FUZZ=ON only.
function(korva_fuzzer name src)
  cmake_parse_arguments(KF "" "" "LIBS" ${ARGN})
  if(KORVA_FUZZ)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${KF_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

# korva_library(name GLOBS pattern... LINKS lib...): a static library from the
# sources the patterns find; an interface library while there are none yet, so
# that the target graph stays whole as modules fill in.
function(korva_library name)
  cmake_parse_arguments(KL "" "" "GLOBS;LINKS" ${ARGN})
  set(src)
  foreach(g ${KL_GLOBS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${g})
    list(APPEND src ${found})
  endforeach()
  if(src)
    add_library(${name} STATIC ${src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${KL_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${KL_LINKS})
  endif()
endfunction()
