# Compares the dynamic symbols a shared library defines with a list.
#   cmake -DNM=nm -DLIB=libhixutil.so -DEXPECTED=list.txt [-DOMIT=name,...] -P check_exports.cmake
# OMIT names listed ones that this build leaves out.
execute_process(COMMAND ${NM} -D --defined-only -C ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(actual "")
foreach(line IN LISTS lines)
  # "ADDRESS TYPE NAME": keep the name, which may hold blanks.
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
  list(APPEND actual "${name}")
endforeach()
# A compiler may emit a constructor or destructor under two symbols that
# demangle to the same name (g++ aliases them, clang need not): each name
# counts once.
list(REMOVE_DUPLICATES actual)
list(SORT actual)
file(STRINGS ${EXPECTED} expected)
list(REMOVE_DUPLICATES expected)
if(OMIT)
  string(REPLACE "," ";" omit "${OMIT}")
  list(REMOVE_ITEM expected ${omit})
endif()
list(SORT expected)
if(NOT actual STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${actual})
  set(extra ${actual})
  list(REMOVE_ITEM extra ${expected})
  string(REPLACE ";" "\n  " missing "${missing}")
  string(REPLACE ";" "\n  " extra "${extra}")
  message(FATAL_ERROR "exported symbols of ${LIB} differ from ${EXPECTED}\n"
                      "missing:\n  ${missing}\nunexpected:\n  ${extra}")
endif()
message(STATUS "exports of ${LIB} as listed")
