# Added to an older revision's configuration by scripts/build_baseline.sh
# (CMAKE_PROJECT_INCLUDE): once that tree has defined its targets, it gains call_loop_client,
# built from this checkout's source against that tree's own runtime, so a comparison runs
# the same client code over both runtimes. A tree with one-way calls and a CallbackSet gains
# the event benchmark's event_source and event_peer the same way.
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

set(QUENDA_BENCH_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# An older tree without them has no such targets, and the comparison shows the event figures as
# new (building them is asked for apart, and allowed to fail).
function(quenda_add_baseline_event_programs)
  file(GLOB_RECURSE callback_set "${CMAKE_SOURCE_DIR}/runtime/*/callback_set.h")
  if(NOT callback_set OR NOT COMMAND quenda_add_interface OR NOT TARGET quenda_runtime)
    return()
  endif()
  set(here "${QUENDA_BENCH_SOURCE_DIR}")
  add_executable(event_source "${here}/event_source.cc")
  add_executable(event_peer "${here}/event_peer.cc" "${here}/event_log.cc")
  foreach(program event_source event_peer)
    target_link_libraries(${program} PRIVATE quenda_runtime)
    quenda_add_interface(${program} "${here}/events.qi")
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL quenda_add_baseline_event_programs)
