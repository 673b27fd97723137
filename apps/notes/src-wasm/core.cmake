# The notes core for the page: one NotesHost per module instance, the JSON
# dispatch and the byte entry points as embind functions, wrapped by
# core/post.js so that arguments of the wrong type answer an envelope.
if(EMSCRIPTEN AND TARGET notes-core)
  set(_out ${CMAKE_BINARY_DIR}/notes-core-wasm)
  add_executable(notes-core-wasm ${CMAKE_CURRENT_LIST_DIR}/core/binding.cpp)
  target_compile_options(notes-core-wasm PRIVATE ${VELKORA_WARNINGS})
  target_link_libraries(notes-core-wasm PRIVATE notes-core)
  set_property(TARGET notes-core-wasm PROPERTY LINK_OPTIONS "")
  target_link_options(notes-core-wasm PRIVATE
    -lembind -fexceptions -sENVIRONMENT=web -sMODULARIZE -sEXPORT_ES6 -sALLOW_MEMORY_GROWTH -sMAXIMUM_MEMORY=4GB
    -sDYNAMIC_EXECUTION=0 -sFILESYSTEM=0 -sTOTAL_STACK=8388608 -sEXPORT_NAME=createNotesCore
    --post-js ${CMAKE_CURRENT_LIST_DIR}/core/post.js)
  set_target_properties(notes-core-wasm PROPERTIES OUTPUT_NAME notes_core SUFFIX ".mjs"
    RUNTIME_OUTPUT_DIRECTORY ${_out} LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/core/post.js)
  add_test(NAME notes-core-wasm COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_CURRENT_LIST_DIR}/tests/core/)
  set_tests_properties(notes-core-wasm PROPERTIES LABELS src-wasm
    ENVIRONMENT "NOTES_CORE_BUILD=${_out}" WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  # A page in Chromium under the application's policy makes a notebook.
  if(EXISTS /usr/bin/chromium)
    add_test(NAME notes-core-page
      COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/core-browser/page_check.mjs)
    set_tests_properties(notes-core-page PROPERTIES LABELS src-wasm TIMEOUT 60
      ENVIRONMENT "NOTES_CORE_BUILD=${_out}")
  endif()
endif()
