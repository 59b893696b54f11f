# What the include roots (cmake/IncludeRoot.cmake) cannot keep, checked over src/ as a test:
#   - a quoted include names its file from src/ ("db/Connection.h"), never by a relative path
#     that would reach another folder past its include root;
#   - only db/Odbc.cpp calls the ODBC API: everything else goes through its wrappers.
#   cmake -DSRC=<src folder> -P cmake/HouseRules.cmake
if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=src -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
file(GLOB_RECURSE files "${SRC}/*.cpp" "${SRC}/*.h" "${SRC}/*.in")
set(broken "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH name "${SRC}" "${file}")
  file(STRINGS "${file}" relative REGEX "^[ \t]*#[ \t]*include[ \t]*\"\\.")
  foreach(line IN LISTS relative)
    string(APPEND broken "${name}: a relative include: ${line}\n")
  endforeach()
  if(NOT name STREQUAL "db/Odbc.cpp")
    file(STRINGS "${file}" calls REGEX "(^|[^A-Za-z0-9_])SQL[A-Z][A-Za-z]*[ \t]*\\(")
    foreach(line IN LISTS calls)
      string(STRIP "${line}" line)
      string(APPEND broken "${name}: an ODBC call outside db/Odbc.cpp: ${line}\n")
    endforeach()
  endif()
endforeach()
if(broken)
  message(FATAL_ERROR "${broken}")
endif()
list(LENGTH files count)
message(STATUS "house rules hold in ${count} files of ${SRC}")
