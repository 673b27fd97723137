# The HTML5 parser (the gumbo fork inside Debian's ruby-nokogiri sources) and
# the CommonMark parser (cmark-gfm), built from the fetched source packages
# by our own rules, natively and for WebAssembly. Each gets one patch from
# cmake/patches (gumbo: a clone limit; cmark-gfm: table row and padding caps,
# task items inside block quotes), applied to a copy in the build tree so that the fetched
# sources stay as fetched.

include_guard(GLOBAL)

set(VELKORA_DEPS ${CMAKE_SOURCE_DIR}/.deps)
find_program(VELKORA_PATCH patch REQUIRED)

# velkora_patched_copy(<out-var> <source dir> <patch file>)
function(velkora_patched_copy out src patch_file)
  get_filename_component(_name ${patch_file} NAME_WE)
  set(_dst ${CMAKE_BINARY_DIR}/third_party/${_name})
  file(SHA256 ${patch_file} _sum)
  set(_stamp "")
  if(EXISTS ${_dst}/.patched)
    file(READ ${_dst}/.patched _stamp)
  endif()
  if(NOT _stamp STREQUAL _sum)
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "${src} is missing: run scripts/setup.sh")
    endif()
    file(REMOVE_RECURSE ${_dst})
    file(COPY ${src}/ DESTINATION ${_dst})
    execute_process(COMMAND ${VELKORA_PATCH} -p1 -s -i ${patch_file}
                    WORKING_DIRECTORY ${_dst} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not apply ${patch_file}")
    endif()
    file(WRITE ${_dst}/.patched ${_sum})
  endif()
  set(${out} ${_dst} PARENT_SCOPE)
endfunction()

if(NOT TARGET velkora-gumbo)
  velkora_patched_copy(_gumbo ${VELKORA_DEPS}/ruby-nokogiri/gumbo-parser/src
                       ${CMAKE_SOURCE_DIR}/cmake/patches/gumbo.patch)
  file(GLOB _gumbo_src ${_gumbo}/*.c)
  add_library(velkora-gumbo STATIC ${_gumbo_src})
  target_include_directories(velkora-gumbo SYSTEM PUBLIC ${_gumbo})
  set_target_properties(velkora-gumbo PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
  target_compile_options(velkora-gumbo PRIVATE -w)
endif()

if(NOT TARGET velkora-cmark-gfm)
  velkora_patched_copy(_cmark ${VELKORA_DEPS}/cmark-gfm
                       ${CMAKE_SOURCE_DIR}/cmake/patches/cmark-gfm.patch)
  set(_gen ${CMAKE_BINARY_DIR}/third_party/cmark-gfm-generated)
  file(MAKE_DIRECTORY ${_gen})
  set(PROJECT_VERSION_MAJOR 0)
  set(PROJECT_VERSION_MINOR 29)
  set(PROJECT_VERSION_PATCH 0)
  set(PROJECT_VERSION_GFM 13)
  configure_file(${_cmark}/src/cmark-gfm_version.h.in ${_gen}/cmark-gfm_version.h)
  set(HAVE_STDBOOL_H 1)
  set(HAVE___BUILTIN_EXPECT 1)
  set(HAVE___ATTRIBUTE__ 1)
  configure_file(${_cmark}/src/config.h.in ${_gen}/config.h)
  file(WRITE ${_gen}/cmark-gfm_export.h.new
    "#ifndef CMARK_GFM_EXPORT_H\n#define CMARK_GFM_EXPORT_H\n"
    "#define CMARK_GFM_EXPORT\n#define CMARK_GFM_NO_EXPORT\n#endif\n")
  file(WRITE ${_gen}/cmark-gfm-extensions_export.h.new
    "#ifndef CMARK_GFM_EXTENSIONS_EXPORT_H\n#define CMARK_GFM_EXTENSIONS_EXPORT_H\n"
    "#define CMARK_GFM_EXTENSIONS_EXPORT\n#define CMARK_GFM_EXTENSIONS_NO_EXPORT\n#endif\n")
  foreach(_h cmark-gfm_export.h cmark-gfm-extensions_export.h)
    file(COPY_FILE ${_gen}/${_h}.new ${_gen}/${_h} ONLY_IF_DIFFERENT)
  endforeach()
  set(_cm_src cmark.c node.c iterator.c blocks.c inlines.c scanners.c utf8.c
      buffer.c references.c footnotes.c map.c render.c man.c xml.c html.c
      commonmark.c plaintext.c latex.c houdini_href_e.c houdini_html_e.c
      houdini_html_u.c cmark_ctype.c arena.c linked_list.c syntax_extension.c
      registry.c plugin.c)
  list(TRANSFORM _cm_src PREPEND ${_cmark}/src/)
  set(_ext_src core-extensions.c table.c strikethrough.c autolink.c tagfilter.c
      ext_scanners.c tasklist.c)
  list(TRANSFORM _ext_src PREPEND ${_cmark}/extensions/)
  add_library(velkora-cmark-gfm STATIC ${_cm_src} ${_ext_src})
  target_include_directories(velkora-cmark-gfm SYSTEM PUBLIC
    ${_cmark}/src ${_cmark}/extensions ${_gen})
  target_compile_definitions(velkora-cmark-gfm PUBLIC CMARK_GFM_STATIC_DEFINE
                                                      CMARK_GFM_EXTENSIONS_STATIC_DEFINE)
  set_target_properties(velkora-cmark-gfm PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
  target_compile_options(velkora-cmark-gfm PRIVATE -w)
endif()
