cmake_minimum_required(VERSION 3.25)
# cmake -DDIST_DIR=... -DOUT_DIR=... -DQUALITY=9 -DBROTLI=... -DNAMESPACE=... -P embed-assets.cmake
# Compresses every file of the front end's build with brotli and writes a
# C++ table of them, sorted by key, the bytes included by the assembler.
file(GLOB_RECURSE _files RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
list(FILTER _files EXCLUDE REGEX "(^|/)\\.")
set(_keys "")
foreach(_f IN LISTS _files)
  list(APPEND _keys "/${_f}")
endforeach()
list(SORT _keys)
if(NOT "/index.html" IN_LIST _keys)
  message(FATAL_ERROR "the front-end build in ${DIST_DIR} has no index.html")
endif()
file(MAKE_DIRECTORY ${OUT_DIR}/br)
set(_asm "")
set(_decl "")
set(_rows "")
set(_i 0)
foreach(_key IN LISTS _keys)
  set(_src ${DIST_DIR}${_key})
  file(SHA256 ${_src} _h)
  set(_br ${OUT_DIR}/br/${_i}.br)
  set(_brstamp ${OUT_DIR}/br/${_i}.sha256)
  set(_want "${_h} q${QUALITY}")
  set(_have "")
  if(EXISTS ${_brstamp} AND EXISTS ${_br})
    file(READ ${_brstamp} _have)
  endif()
  if(NOT _have STREQUAL _want)
    execute_process(COMMAND ${BROTLI} -f -q ${QUALITY} -o ${_br} ${_src} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "brotli failed on ${_src}")
    endif()
    file(WRITE ${_brstamp} "${_want}")
  endif()
  string(APPEND _asm "    \".balign 16\\n\"\n    \"velkora_asset_${_i}:\\n\"\n    \".incbin \\\"${_br}\\\"\\n\"\n    \"velkora_asset_${_i}_end:\\n\"\n")
  string(APPEND _decl "extern \"C\" const std::uint8_t velkora_asset_${_i}[];\nextern \"C\" const std::uint8_t velkora_asset_${_i}_end[];\n")
  string(APPEND _rows "    {\"${_key}\", {velkora_asset_${_i}, velkora_asset_${_i}_end}},  // ${_h}\n")
  math(EXPR _i "${_i} + 1")
endforeach()
set(_text "// Generated from the front end's build; do not edit.
#include <cstdint>
#include <span>

#include \"desktop_shell/assets.h\"

__asm__(
    \".section .rodata\\n\"
${_asm}    \".previous\\n\");

${_decl}
namespace ${NAMESPACE} {

desktop_shell::AssetTable table() {
  static const desktop_shell::Asset kTable[] = {
${_rows}  };
  return kTable;
}

}  // namespace ${NAMESPACE}
")
set(_out ${OUT_DIR}/assets_table.cpp)
set(_old "")
if(EXISTS ${_out})
  file(READ ${_out} _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE ${_out} "${_text}")
endif()
file(TOUCH ${OUT_DIR}/assets.stamp)
