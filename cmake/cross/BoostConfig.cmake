# Boost's header-only libraries for a cross build, from the dependency cache's include/ (which links
# to the build machine's Boost headers: Asio and Beast need nothing compiled).
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${VARNIK_WINDOWS_DEPS}/include"
    # Asio's Windows sockets.
    INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
endif()
set(Boost_FOUND TRUE)
