# The converter worker's module: the conversions without the notes engine,
# as notes_convert.mjs with notes_convert.wasm beside it. It runs as a module
# worker in the browser and under node given `wasmBinary`.
if(EMSCRIPTEN)
  set(_convert_out ${CMAKE_BINARY_DIR}/notes-convert-module)
  add_executable(notes-convert-module ${CMAKE_CURRENT_LIST_DIR}/convert/binding.cpp)
  target_compile_options(notes-convert-module PRIVATE ${VELKORA_WARNINGS})
  target_link_libraries(notes-convert-module PRIVATE notes-plan)
  # Not the test binaries' single-file, raw-file-system form.
  set_property(TARGET notes-convert-module PROPERTY LINK_OPTIONS "")
  target_link_options(notes-convert-module PRIVATE
    --bind -fexceptions -sENVIRONMENT=web,worker -sMODULARIZE -sEXPORT_ES6 -sALLOW_MEMORY_GROWTH
    -sMAXIMUM_MEMORY=4GB -sDYNAMIC_EXECUTION=0 -sFILESYSTEM=0 -sTOTAL_STACK=8388608
    -sEXPORT_NAME=createNotesConvert)
  set_target_properties(notes-convert-module PROPERTIES OUTPUT_NAME notes_convert SUFFIX ".mjs"
    RUNTIME_OUTPUT_DIRECTORY ${_convert_out})
  add_test(NAME notes-convert-module
    COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_CURRENT_LIST_DIR}/tests/convert/)
  set_tests_properties(notes-convert-module PROPERTIES LABELS src-wasm
    ENVIRONMENT "NOTES_CONVERT_BUILD=${_convert_out};VELKORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
endif()
