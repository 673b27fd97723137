# mavo-trace-report: a plain program, so it builds natively and for
# WebAssembly alike (scripts/trace-report.sh runs both).
if(NOT VELKORA_FUZZ)
  add_executable(mavo-trace-report ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_compile_options(mavo-trace-report PRIVATE ${VELKORA_WARNINGS})
  target_link_libraries(mavo-trace-report PRIVATE mavo)
  if(NOT EMSCRIPTEN)
    find_package(nlohmann_json REQUIRED)
    target_link_libraries(mavo-trace-report PRIVATE velkora::zlib nlohmann_json::nlohmann_json)
  endif()
  set_target_properties(mavo-trace-report PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
