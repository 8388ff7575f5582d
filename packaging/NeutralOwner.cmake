# Run by cpack after each package, before the checksums are taken: the package's members
# belong to root whoever built it (packaging/neutral-owner.py).
execute_process(
  COMMAND "${CPACK_BIRTHYEAR_PYTHON}" "${CPACK_BIRTHYEAR_SOURCE_DIR}/packaging/neutral-owner.py"
          ${CPACK_PACKAGE_FILES}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "neutral-owner.py failed on ${CPACK_PACKAGE_FILES}")
endif()
