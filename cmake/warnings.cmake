# The project's warnings as one INTERFACE target. quorvane_link_warnings() at the end of the top
# directory links it PRIVATE into every target the project compiles, so the flags reach our own
# code only and never leak to a consumer.
#
# QUORVANE_WERROR makes the warnings errors. It is off for a user's build, where a newer compiler's
# new warning must not stop the program from building; CI and scripts/test turn it on.
option(QUORVANE_WERROR "Treat compiler warnings as errors (CI and scripts/test)" OFF)

add_library(quorvane_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(flags -Wall -Wextra -Wpedantic -Wformat=2 -Wundef)
  if(QUORVANE_WERROR)
    list(APPEND flags -Werror)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC 12 at -O3 (Release) reports -Wrestrict and -Warray-bounds inside libstdc++'s inlined
      # std::string and std::vector code (operator+ on a temporary string, vector::insert and
      # resize on a fresh vector): known false positives on correct code that is not ours. They
      # stay warnings so they are seen, but cannot fail the build.
      list(APPEND flags -Wno-error=restrict -Wno-error=array-bounds)
    endif()
  endif()
  # C and C++ only: the Windows resource compiler takes none of these.
  target_compile_options(quorvane_warnings INTERFACE "$<$<COMPILE_LANGUAGE:C,CXX>:${flags}>")
endif()

# Links quorvane_warnings into every target compiled from the project's folders, the ones added
# later included; call it once, after the last add_subdirectory.
function(quorvane_link_warnings)
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        target_link_libraries(${target} PRIVATE quorvane_warnings)
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
  endwhile()
endfunction()
