# The real-time probe: counts one thread's allocations and mutex locks (tests and benchmarks).
add_library(varnik_realtime_probe STATIC ${CMAKE_CURRENT_LIST_DIR}/realtime_probe.cpp)
target_link_libraries(varnik_realtime_probe PRIVATE varnik_build_flags ${CMAKE_DL_LIBS})
target_include_directories(varnik_realtime_probe PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
