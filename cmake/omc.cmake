# Shared build helpers.

# Library sources of a folder: every .cpp but tests, fuzz targets and benchmarks.
function(omc_library_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_bench)\\.cpp$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# omc_unit_tests(<exe> LIBS <libs...> [SOURCES <files...>] [LABELS <labels...>]
#                [PROPERTIES <ctest properties...>])
# Without SOURCES, every *_test.cpp of the current folder goes into <exe>.
# Tests are labelled "unit" unless LABELS says otherwise; the sanitizer pass
# of scripts/test.sh runs the "unit" label.
function(omc_unit_tests exe)
  cmake_parse_arguments(A "" "" "LIBS;SOURCES;LABELS;PROPERTIES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(${exe} ${A_SOURCES})
  target_link_libraries(${exe} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE OMC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                            OMC_BINARY_DIR="${PROJECT_BINARY_DIR}")
  list(GET A_LABELS 0 first_label)
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${first_label} ${A_PROPERTIES})
  # The discovery script takes one value per property, so a test of several
  # labels gets them all from a file that CTest reads after the discovery.
  list(LENGTH A_LABELS label_count)
  if(label_count GREATER 1)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
    file(WRITE ${labels_file}
         "foreach(t IN LISTS ${exe}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${A_LABELS}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# omc_fuzz_target(<name> <sources...>): a libFuzzer program, built only by
# the fuzz build. Seeds live in testdata/<name>/ beside the sources.
function(omc_fuzz_target name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

# omc_fuzz_platform(): the platform library (common, transport, SNMP engine,
# console) compiled once with the fuzzers' instrumentation, as target
# plat_fuzz, for the fuzz targets that need more than one file of it.
function(omc_fuzz_platform)
  set(srcs_all)
  foreach(dir common rizedad snmp debug)
    omc_library_sources(srcs ${PROJECT_SOURCE_DIR}/plat/${dir})
    list(APPEND srcs_all ${srcs})
  endforeach()
  add_library(plat_fuzz STATIC ${srcs_all})
  target_compile_options(plat_fuzz PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_include_directories(plat_fuzz PUBLIC ${PROJECT_SOURCE_DIR}/plat)
  foreach(dir common rizedad snmp debug)
    target_include_directories(plat_fuzz PUBLIC ${PROJECT_SOURCE_DIR}/plat/${dir})
  endforeach()
endfunction()
