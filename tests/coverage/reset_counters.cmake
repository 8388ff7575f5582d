# Removes the coverage counters of the build folder BUILD_DIR, so that a run counts from zero.
file(GLOB_RECURSE counters "${BUILD_DIR}/*.gcda")
if(counters)
  file(REMOVE ${counters})
endif()
list(LENGTH counters count)
message(STATUS "removed ${count} counter files")
