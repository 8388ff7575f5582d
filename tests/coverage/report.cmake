# Prints the line and the branch coverage of the program's folders from the counters of the build
# folder BUILD_DIR, with gcovr (GCOVR) over the sources in SOURCE_DIR.
set(counted "${BUILD_DIR}/coverage.json")
# One gcov at a time: gcov writes the files of shared headers under one name per folder.
execute_process(
  # The counters of this build folder only: other build folders under the sources have their own.
  COMMAND ${GCOVR} ${BUILD_DIR} --root ${SOURCE_DIR} --object-directory ${BUILD_DIR}
          --gcov-executable gcov
          # Branches that only unwind a C++ exception, and those the compiler proves are never
          # taken, are not branches of the program's code.
          --exclude-throw-branches --exclude-unreachable-branches
          --filter "${SOURCE_DIR}/(base|console|dialogue|numtext|runtime|platform)/"
          --filter "${SOURCE_DIR}/main\\.cpp" --json ${counted} --txt
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${GCOVR} --root ${SOURCE_DIR} --add-tracefile ${counted} --branches --txt --print-summary
  COMMAND_ERROR_IS_FATAL ANY)
