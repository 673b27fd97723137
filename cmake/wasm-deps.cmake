# C libraries of the WebAssembly build, compiled from the Debian source
# packages that scripts/setup.sh unpacks into .deps/. Natively the same names
# stand for the system libraries (see velkora.cmake).

include_guard(GLOBAL)

set(VELKORA_DEPS ${CMAKE_SOURCE_DIR}/.deps)
foreach(_pkg utf8proc zlib libzip libmspack libsodium)
  if(NOT EXISTS ${VELKORA_DEPS}/${_pkg}/.fetched)
    message(FATAL_ERROR "${_pkg} sources missing: run scripts/setup.sh")
  endif()
endforeach()

# Third-party code: its own warnings are not ours to fix.
set(_quiet -w)

# utf8proc: one translation unit (it includes its data tables).
add_library(utf8proc_wasm STATIC ${VELKORA_DEPS}/utf8proc/utf8proc.c)
target_compile_definitions(utf8proc_wasm PUBLIC UTF8PROC_STATIC)
target_include_directories(utf8proc_wasm SYSTEM PUBLIC ${VELKORA_DEPS}/utf8proc)
target_compile_options(utf8proc_wasm PRIVATE ${_quiet})
add_library(velkora::utf8proc ALIAS utf8proc_wasm)

# zlib: the library sources only (no gz file layer is needed, but it is cheap).
set(_z ${VELKORA_DEPS}/zlib)
add_library(zlib_wasm STATIC
  ${_z}/adler32.c ${_z}/compress.c ${_z}/crc32.c ${_z}/deflate.c
  ${_z}/gzclose.c ${_z}/gzlib.c ${_z}/gzread.c ${_z}/gzwrite.c
  ${_z}/infback.c ${_z}/inffast.c ${_z}/inflate.c ${_z}/inftrees.c
  ${_z}/trees.c ${_z}/uncompr.c ${_z}/zutil.c)
target_compile_definitions(zlib_wasm PRIVATE HAVE_UNISTD_H HAVE_STDARG_H)
target_include_directories(zlib_wasm SYSTEM PUBLIC ${_z})
target_compile_options(zlib_wasm PRIVATE ${_quiet})
add_library(velkora::zlib ALIAS zlib_wasm)

# libzip through its own CMake project. Its find_package(ZLIB) is answered
# with the zlib above; its size checks cannot run a wasm program, so the two
# sizes it needs are given.
add_library(ZLIB::ZLIB INTERFACE IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES INTERFACE_LINK_LIBRARIES zlib_wasm)
set(ZLIB_INCLUDE_DIR ${_z} CACHE PATH "" FORCE)
set(ZLIB_LIBRARY zlib_wasm CACHE STRING "" FORCE)
set(HAVE_SIZEOF_OFF_T TRUE CACHE INTERNAL "")
set(SIZEOF_OFF_T 8 CACHE INTERNAL "")
set(HAVE_SIZEOF_SIZE_T TRUE CACHE INTERNAL "")
set(SIZEOF_SIZE_T 4 CACHE INTERNAL "")
foreach(_opt ENABLE_COMMONCRYPTO ENABLE_GNUTLS ENABLE_MBEDTLS ENABLE_OPENSSL
             ENABLE_WINDOWS_CRYPTO ENABLE_BZIP2 ENABLE_LZMA BUILD_TOOLS
             BUILD_REGRESS BUILD_EXAMPLES BUILD_DOC BUILD_SHARED_LIBS
             LIBZIP_DO_INSTALL SHARED_LIB_VERSIONNING)
  set(${_opt} OFF CACHE BOOL "" FORCE)
endforeach()
set(CMAKE_POLICY_DEFAULT_CMP0063 NEW)
add_subdirectory(${VELKORA_DEPS}/libzip ${CMAKE_BINARY_DIR}/deps/libzip EXCLUDE_FROM_ALL SYSTEM)
target_compile_options(zip PRIVATE ${_quiet})
add_library(velkora::libzip ALIAS zip)

# libmspack: the cabinet decompressor and its three codecs, without its
# configure; only mspack.h is staged for our code.
set(_ms ${VELKORA_DEPS}/libmspack/mspack)
add_library(mspack_wasm STATIC
  ${_ms}/system.c ${_ms}/cabd.c ${_ms}/lzxd.c ${_ms}/mszipd.c ${_ms}/qtmd.c)
target_include_directories(mspack_wasm PRIVATE ${_ms})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/stage/mspack)
file(COPY ${_ms}/mspack.h DESTINATION ${CMAKE_BINARY_DIR}/stage/mspack)
target_include_directories(mspack_wasm SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/stage/mspack)
target_compile_options(mspack_wasm PRIVATE ${_quiet})
add_library(velkora::mspack ALIAS mspack_wasm)

# libsodium 1.0.18: every C file of the library with the configuration its
# configure script would find on a little-endian target without assembly;
# version.h is made from its template.
set(_na ${VELKORA_DEPS}/libsodium/src/libsodium)
file(GLOB_RECURSE _na_src ${_na}/*.c)
set(_na_stage ${CMAKE_BINARY_DIR}/stage/sodium)
file(READ ${_na}/include/sodium/version.h.in _na_version)
string(REPLACE "@VERSION@" "1.0.18" _na_version "${_na_version}")
string(REPLACE "@SODIUM_LIBRARY_VERSION_MAJOR@" "10" _na_version "${_na_version}")
string(REPLACE "@SODIUM_LIBRARY_VERSION_MINOR@" "3" _na_version "${_na_version}")
string(REPLACE "@SODIUM_LIBRARY_MINIMAL_DEF@" "" _na_version "${_na_version}")
# It lives apart from its siblings, so it names them by their full path.
string(REPLACE "#include \"export.h\"" "#include <sodium/export.h>" _na_version "${_na_version}")
file(MAKE_DIRECTORY ${_na_stage}/sodium)
file(CONFIGURE OUTPUT ${_na_stage}/sodium/version.h CONTENT "${_na_version}")
add_library(sodium_wasm STATIC ${_na_src})
target_compile_definitions(sodium_wasm PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1)
target_include_directories(sodium_wasm PRIVATE ${_na_stage}/sodium ${_na}/include/sodium)
target_include_directories(sodium_wasm SYSTEM PUBLIC ${_na_stage} ${_na}/include)
target_compile_options(sodium_wasm PRIVATE ${_quiet})
add_library(velkora::sodium ALIAS sodium_wasm)
