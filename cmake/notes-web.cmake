cmake_minimum_required(VERSION 3.25)
# cmake -DWEB_DIR=... -DDIST_DIR=... -P notes-web.cmake
# Builds the front end into DIST_DIR unless its sources are those of the
# build already there, so every preset shares one front-end build.
file(GLOB_RECURSE _sources RELATIVE ${WEB_DIR} ${WEB_DIR}/src/*)
list(APPEND _sources index.html package.json package-lock.json vite.config.ts wasm-modules.ts build-wasm.mjs tsconfig.json)
list(SORT _sources)
set(_all "")
foreach(_f IN LISTS _sources)
  if(EXISTS ${WEB_DIR}/${_f})
    file(SHA256 ${WEB_DIR}/${_f} _h)
    string(APPEND _all "${_f} ${_h}\n")
  endif()
endforeach()
# The page takes the WebAssembly modules that the wasm preset has built.
if(DEFINED ENV{VELKORA_WASM_BUILD})
  get_filename_component(_wasm "$ENV{VELKORA_WASM_BUILD}" ABSOLUTE BASE_DIR ${WEB_DIR}/../../..)
else()
  get_filename_component(_wasm ${WEB_DIR}/../../../build/wasm ABSOLUTE)
endif()
# The same list as tests/harness/globalSetup.ts, which reads this stamp.
foreach(_f mavo-js/index.mjs mavo-js/mavo-js.mjs mavo-js/mavo-js.wasm
        apps/notes/src-wasm/notes_core.mjs apps/notes/src-wasm/notes_core.wasm
        notes-core/notes_core.mjs notes-core/notes_core.wasm
        notes-core-wasm/notes_core.mjs notes-core-wasm/notes_core.wasm
        apps/notes/src-wasm/notes_convert.mjs apps/notes/src-wasm/notes_convert.wasm
        notes-convert/notes_convert.mjs notes-convert/notes_convert.wasm)
  if(EXISTS ${_wasm}/${_f})
    file(SHA256 ${_wasm}/${_f} _h)
    string(APPEND _all "wasm:${_f} ${_h}\n")
  endif()
endforeach()
string(SHA256 _hash "${_all}")
set(_stamp ${DIST_DIR}/.sources-sha256)
if(EXISTS ${_stamp} AND EXISTS ${DIST_DIR}/index.html)
  file(READ ${_stamp} _old)
  if(_old STREQUAL _hash)
    return()
  endif()
endif()
find_program(NPM npm REQUIRED)
if(NOT EXISTS ${WEB_DIR}/node_modules)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB_DIR}
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the front-end build failed")
endif()
file(WRITE ${_stamp} "${_hash}")
