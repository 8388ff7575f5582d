# Run as a script (cmake -DSOURCE_DIR=... -DNAME=... -DOUTPUT=... -P): the source release, the
# committed sources of HEAD below a top folder NAME, as git archive writes them (every member
# carries the commit's time, and packaging/commit-time holds it), compressed by gzip -n, with no
# name or time in its header: the same commit gives the same bytes. What is not committed is
# not in it.
find_program(git git REQUIRED)
find_program(gzip gzip REQUIRED)
# The same bytes whatever the builder's git settings: the members' modes of a umask of 022, and
# the files as committed.
execute_process(COMMAND ${git} -C ${SOURCE_DIR} -c tar.umask=022 -c core.autocrlf=false
                        archive --format=tar --prefix=${NAME}/ HEAD
                OUTPUT_FILE ${OUTPUT}.tar RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "git archive of ${SOURCE_DIR} failed")
endif()
execute_process(COMMAND ${gzip} -9 -n -c ${OUTPUT}.tar OUTPUT_FILE ${OUTPUT}.new
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip of ${OUTPUT}.tar failed")
endif()
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tar ${OUTPUT}.new)
