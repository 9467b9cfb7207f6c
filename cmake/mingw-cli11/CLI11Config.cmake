# CLI11 for the cross build. CLI11 is header-only, so the build machine's copy
# serves, but its own package file adds the build machine's /usr/include to the
# search path, where the host C headers shadow the target's. This one exposes
# only the CLI folder, through a link in the build tree.
if(TARGET CLI11::CLI11)
  return()
endif()
find_path(QUORVANE_CLI11_HEADER_DIR CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUORVANE_CLI11_HEADER_DIR)
  set(CLI11_FOUND FALSE)
  return()
endif()
set(_quorvane_cli11_include ${CMAKE_BINARY_DIR}/cli11-include)
file(MAKE_DIRECTORY ${_quorvane_cli11_include})
if(NOT EXISTS ${_quorvane_cli11_include}/CLI)
  file(CREATE_LINK ${QUORVANE_CLI11_HEADER_DIR}/CLI ${_quorvane_cli11_include}/CLI SYMBOLIC)
endif()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                              ${_quorvane_cli11_include})
set(CLI11_FOUND TRUE)
