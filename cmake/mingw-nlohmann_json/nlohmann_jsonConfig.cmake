# nlohmann-json for the cross build. It is header-only, so the build machine's
# copy serves; this exposes only its nlohmann folder, through
# a link in the build tree, so the build machine's /usr/include stays out.
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
find_path(QUORVANE_NLOHMANN_HEADER_DIR nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUORVANE_NLOHMANN_HEADER_DIR)
  set(nlohmann_json_FOUND FALSE)
  return()
endif()
set(_quorvane_json_include ${CMAKE_BINARY_DIR}/nlohmann-include)
file(MAKE_DIRECTORY ${_quorvane_json_include})
if(NOT EXISTS ${_quorvane_json_include}/nlohmann)
  file(CREATE_LINK ${QUORVANE_NLOHMANN_HEADER_DIR}/nlohmann ${_quorvane_json_include}/nlohmann
       SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                              ${_quorvane_json_include})
set(nlohmann_json_FOUND TRUE)
