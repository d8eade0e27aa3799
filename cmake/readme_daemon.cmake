# The daemon that README.md shows, taken from the README's own text between
# its two markers into ${PROJECT_BINARY_DIR}/examples/my_daemon.cc
# (HIXUTIL_README_DAEMON): installed with the examples and built by the
# docs tests, so that what a reader copies is what the tests ran.
set(_readme ${PROJECT_SOURCE_DIR}/README.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_readme})
file(READ ${_readme} _text)
set(_begin "<!-- my_daemon.cc -->\n```c++\n")
set(_end "```\n<!-- end of my_daemon.cc -->")
string(FIND "${_text}" "${_begin}" _at)
string(FIND "${_text}" "${_end}" _stop)
if(_at EQUAL -1 OR _stop LESS _at)
  message(FATAL_ERROR "README.md holds no my_daemon.cc block between its two markers")
endif()
string(LENGTH "${_begin}" _skip)
math(EXPR _at "${_at} + ${_skip}")
math(EXPR _length "${_stop} - ${_at}")
string(SUBSTRING "${_text}" ${_at} ${_length} _code)
set(HIXUTIL_README_DAEMON ${PROJECT_BINARY_DIR}/examples/my_daemon.cc)
# Written only when it changed, so that a configure rebuilds nothing else.
file(WRITE ${HIXUTIL_README_DAEMON}.new "${_code}")
configure_file(${HIXUTIL_README_DAEMON}.new ${HIXUTIL_README_DAEMON} COPYONLY)
