# Shared build helpers: one static library, one test executable and at most
# one benchmark binary per library; fuzz targets only in the fuzz build.

include_guard(GLOBAL)

set(VELKORA_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)
# g++ 12 reports std::string appends under optimisation as overlapping
# copies (a known false positive of its -Wrestrict).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VELKORA_WARNINGS -Wno-restrict)
  # Its inliner also reports std::optional, std::variant and vector copies as
  # maybe uninitialised or as overflowing; the sanitizer builds check these.
  list(APPEND VELKORA_WARNINGS
       $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized -Wno-stringop-overread -Wno-stringop-overflow -Wno-array-bounds>)
endif()

if(EMSCRIPTEN)
  # Exceptions everywhere, in one mode (see design notes); no threads.
  add_compile_options(-fexceptions)
  add_link_options(-fexceptions -sALLOW_MEMORY_GROWTH=1 -sSINGLE_FILE=1
                   -sNODERAWFS=1 -sTOTAL_STACK=8388608)
  # Only the staged header-only libraries, never /usr/include as a whole.
  set(VELKORA_STAGE ${CMAKE_BINARY_DIR}/stage/include)
  file(MAKE_DIRECTORY ${VELKORA_STAGE})
  foreach(_h tl boost fmt nlohmann tsl xxhash.h)
    if(NOT EXISTS ${VELKORA_STAGE}/${_h})
      file(CREATE_LINK /usr/include/${_h} ${VELKORA_STAGE}/${_h} SYMBOLIC)
    endif()
  endforeach()
  include_directories(SYSTEM ${VELKORA_STAGE})
  add_compile_definitions(FMT_HEADER_ONLY=1)
  # GoogleTest from its sources.
  if(NOT TARGET gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(VELKORA_GTEST_LIBS gtest gmock gtest_main)
  find_program(NODE_EXECUTABLE node REQUIRED)
  include(${CMAKE_CURRENT_LIST_DIR}/wasm-deps.cmake)
else()
  find_package(GTest REQUIRED)
  set(VELKORA_GTEST_LIBS GTest::gtest GTest::gmock GTest::gtest_main)
  find_package(fmt REQUIRED)
  if(VELKORA_BENCH AND NOT VELKORA_FUZZ)
    find_package(benchmark REQUIRED)
  endif()
  find_package(Threads REQUIRED)
  # The C libraries of the Word model and package layers; the WebAssembly
  # build gives the same names to its own builds (wasm-deps.cmake).
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET GLOBAL libutf8proc)
  pkg_check_modules(ZLIB_PC REQUIRED IMPORTED_TARGET GLOBAL zlib)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
  add_library(velkora::utf8proc ALIAS PkgConfig::UTF8PROC)
  add_library(velkora::zlib ALIAS PkgConfig::ZLIB_PC)
  add_library(velkora::libzip ALIAS PkgConfig::LIBZIP)
  # Cabinets of OneNote packages.
  pkg_check_modules(MSPACK REQUIRED IMPORTED_TARGET GLOBAL libmspack)
  add_library(velkora::mspack ALIAS PkgConfig::MSPACK)
  # The sync core's cryptography.
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
  add_library(velkora::sodium ALIAS PkgConfig::SODIUM)
endif()

# velkora_library(<name> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
function(velkora_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${VELKORA_WARNINGS})
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${A_PUBLIC_DEPS} ${A_DEPS})
  endif()
endfunction()

# velkora_tests(<library> SOURCES ... [DEPS ...])
function(velkora_tests name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(VELKORA_FUZZ)
    return()
  endif()
  set(exe ${name}-tests)
  add_executable(${exe} ${A_SOURCES})
  target_compile_options(${exe} PRIVATE ${VELKORA_WARNINGS})
  target_link_libraries(${exe} PRIVATE ${name} ${A_DEPS} ${VELKORA_GTEST_LIBS})
  target_compile_definitions(${exe} PRIVATE
    VELKORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELKORA_SHARED_DATA="${CMAKE_SOURCE_DIR}/../shared/data")
  if(EMSCRIPTEN)
    add_test(NAME ${name} COMMAND ${NODE_EXECUTABLE} $<TARGET_FILE:${exe}> --gtest_brief=1)
  else()
    add_test(NAME ${name} COMMAND ${exe} --gtest_brief=1)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# velkora_bench(<library> SOURCES ... [DEPS ...])
function(velkora_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(EMSCRIPTEN OR VELKORA_FUZZ OR NOT VELKORA_BENCH)
    return()
  endif()
  set(exe ${name}-bench)
  add_executable(${exe} ${A_SOURCES})
  target_link_libraries(${exe} PRIVATE ${name} ${A_DEPS} benchmark::benchmark)
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_definitions(${exe} PRIVATE
    VELKORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELKORA_SHARED_DATA="${CMAKE_SOURCE_DIR}/../shared/data")
  set_property(GLOBAL APPEND PROPERTY VELKORA_BENCHES ${exe})
endfunction()

# velkora_fuzz(<target> SOURCES ... DEPS ...): libFuzzer target, fuzz build only.
function(velkora_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VELKORA_FUZZ)
    return()
  endif()
  set(exe fuzz-${name})
  add_executable(${exe} ${A_SOURCES})
  target_link_libraries(${exe} PRIVATE ${A_DEPS})
  target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  set_property(GLOBAL APPEND PROPERTY VELKORA_FUZZERS ${exe})
endfunction()

# velkora_standard_library(<name> [DEPS ...] [TEST_DEPS ...]): the usual layout
# of a library folder: src/*.cpp, tests/*.cpp, bench/*.cpp and one fuzz target
# per fuzz/*.cpp, all picked up by glob.
function(velkora_standard_library name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  velkora_library(${name} SOURCES ${_src} PUBLIC_DEPS ${A_DEPS})
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(_tests)
    velkora_tests(${name} SOURCES ${_tests} DEPS ${A_TEST_DEPS})
  endif()
  file(GLOB _bench CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(_bench)
    velkora_bench(${name} SOURCES ${_bench})
  endif()
  file(GLOB _fuzz CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(_f IN LISTS _fuzz)
    get_filename_component(_stem ${_f} NAME_WE)
    velkora_fuzz(${name}-${_stem} SOURCES ${_f} DEPS ${name})
  endforeach()
endfunction()
