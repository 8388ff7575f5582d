# Read as the toolchain file of the README's first command in the tests: the packages that only
# the tests and the benchmarks use are disabled, so that a configuration that asks for one of
# them fails, as it would on a fresh machine without them (CMake refuses to disable a package
# that is REQUIRED).
foreach(package GTest Python3 Python benchmark)
  set(CMAKE_DISABLE_FIND_PACKAGE_${package} ON)
endforeach()
