# shellcheck shell=bash
# Sourced by every script that builds or runs ctest: the two settings they share, both taken from
# the environment.
#
#   CMAKE_BUILD_PARALLEL_LEVEL  jobs of every build and every ctest run; the number of processors
#                               when unset. Exported, so cmake --build (and any build it starts)
#                               reads it itself.
#   QUORVANE_WERROR             ON makes compiler warnings errors (scripts/test and CI set it);
#                               OFF when unset. Passed to cmake as -DQUORVANE_WERROR.
: "${CMAKE_BUILD_PARALLEL_LEVEL:=$(nproc)}"
if [[ ! $CMAKE_BUILD_PARALLEL_LEVEL =~ ^[1-9][0-9]*$ ]]; then
  echo "$(basename "$0"): CMAKE_BUILD_PARALLEL_LEVEL must be a positive number of jobs," \
    "not '$CMAKE_BUILD_PARALLEL_LEVEL'" >&2
  exit 2
fi
export CMAKE_BUILD_PARALLEL_LEVEL
: "${QUORVANE_WERROR:=OFF}"
export QUORVANE_WERROR
