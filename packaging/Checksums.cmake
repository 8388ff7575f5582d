# Run by cpack after each package, which then still lies in cpack's own folder: SHA256SUMS, beside
# the packages, lists the checksum of each package of this build (`sha256sum -c SHA256SUMS` checks
# them), of the one just made and of the others as they are there. Once cpack has made every
# package, each line is that of the package it made.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  set(made_${name} "${package}")
endforeach()
set(lines "")
foreach(name IN LISTS CPACK_BIRTHYEAR_PACKAGES)
  if(DEFINED made_${name})
    set(package "${made_${name}}")
  else()
    set(package "${CPACK_PACKAGE_DIRECTORY}/${name}")
  endif()
  if(EXISTS "${package}")
    file(SHA256 "${package}" checksum)
    string(APPEND lines "${checksum}  ${name}\n")
  endif()
endforeach()
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${lines}")
