# Run as a script (cmake -DNM=... -DPROGRAM=... -DOUTPUT=... -P): the table of the program's
# routines that its debug file carries, one "address name" a line in the order of the
# addresses, the names readable, so that the symbolizer names a report's addresses with Python
# alone. The section symbols (".text") that a PE symbol table puts at the start of each object's
# code are left out: the routine at the same address is the name wanted.
execute_process(COMMAND ${NM} --demangle --defined-only --numeric-sort ${PROGRAM}
                OUTPUT_FILE ${OUTPUT}.symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} cannot list the symbols of ${PROGRAM}")
endif()
file(STRINGS ${OUTPUT}.symbols symbols REGEX "^[0-9a-f]+ [Tt] [^.]")
set(table "")
foreach(symbol IN LISTS symbols)
  string(REGEX REPLACE "^0*([0-9a-f]+) [Tt] " "\\1 " symbol "${symbol}")
  string(APPEND table "${symbol}\n")
endforeach()
file(REMOVE ${OUTPUT}.symbols)
file(WRITE ${OUTPUT} "${table}")
