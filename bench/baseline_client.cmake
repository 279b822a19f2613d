# Added to an older revision's configuration by scripts/build_baseline.sh
# (CMAKE_PROJECT_INCLUDE): once that tree has defined its targets, it gains call_loop_client,
# built from this checkout's source against that tree's own runtime, so a comparison runs
# the same client code over both runtimes.
include_guard(GLOBAL)

set(QUENDA_LOOP_CLIENT_SOURCE "${CMAKE_CURRENT_LIST_DIR}/call_loop_client.cc")

function(quenda_add_baseline_loop_client)
  # quenda_runtime is the whole client runtime in every revision so far (since the runtime's
  # split, a library of its parts, which brings the implementation of serving that the calling
  # part leaves to the program); quenda_calling alone is the fallback.
  foreach(library quenda_runtime quenda_calling)
    if(TARGET ${library})
      add_executable(call_loop_client "${QUENDA_LOOP_CLIENT_SOURCE}")
      target_link_libraries(call_loop_client PRIVATE ${library})
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "baseline_client.cmake: no runtime library to build call_loop_client on")
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL quenda_add_baseline_loop_client)
