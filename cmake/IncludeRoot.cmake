# Each library of src/ shows its dependents its own folder and nothing else: its include root is
# a folder of the build holding one link, named as the folder, to that folder. So
# #include "db/Connection.h" resolves only in a target that links dravolin_db (directly, or
# through a library that shows db/ to its own dependents), and an include against the layers
# fails to compile. Quoted includes are written from src/ ("db/Connection.h"), never relative.
#
#   dravolin_include_root(TARGET [INTERFACE])   in the folder's own CMakeLists.txt
function(dravolin_include_root target)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(root "${PROJECT_BINARY_DIR}/include-roots/${folder}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
  if(ARGV1 STREQUAL "INTERFACE")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
