# Warnings are errors on every target of the project.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic -Wformat=2 -Wundef -Werror)
endif()
