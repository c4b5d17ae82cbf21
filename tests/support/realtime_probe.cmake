# The real-time probe: counts one thread's allocations and mutex locks (tests and benchmarks).
add_library(varnik_realtime_probe STATIC ${CMAKE_CURRENT_LIST_DIR}/realtime_probe.cpp)
target_link_libraries(varnik_realtime_probe PRIVATE varnik_build_flags ${CMAKE_DL_LIBS})
target_include_directories(varnik_realtime_probe PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
if(WIN32)
  # The probe's hooks stand in front of these for the whole program (see realtime_probe.cpp).
  target_link_options(varnik_realtime_probe INTERFACE
    -Wl,--wrap=pthread_mutex_lock,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free)
endif()
