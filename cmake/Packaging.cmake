# What `cmake --install` puts where, and the package CPack makes of it: on Windows a zip with the
# self-contained exe and a short Portuguese read-me, elsewhere a Debian package with the program
# in bin/, its manual page, and its README, Portuguese read-me, changelog and licence in the
# documentation folder.
# The version is the project's.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(DRAVOLIN_BUILD_APP AND NOT TARGET dravolin)
  message(FATAL_ERROR "cmake/Packaging.cmake is included before the program's target dravolin "
                      "is defined: include it after src/app")
endif()
set(DRAVOLIN_RELEASE "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")

# A text file as Windows' Notepad reads it right on every version: UTF-8 with a byte-order mark,
# CRLF line ends; @PROJECT_VERSION@ and the like are filled in.
function(dravolin_windows_text source output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(ASCII 239 187 191 bom)
  file(CONFIGURE OUTPUT ${output} CONTENT "${bom}${text}" @ONLY NEWLINE_STYLE CRLF)
endfunction()

# The 32-bit exe of an i686 build, for the 64-bit build's zip to carry beside its own.
set(DRAVOLIN_PACKAGE_EXE32 "" CACHE FILEPATH
    "The 32-bit dravolin.exe that the Windows zip carries as dravolin32.exe (none: the zip has one exe)")
if(WIN32)
  # Everything at the top of the zip: the exe is copied from there into the product's folder.
  if(TARGET dravolin)
    install(TARGETS dravolin RUNTIME DESTINATION .)
  endif()
  if(DRAVOLIN_PACKAGE_EXE32)
    install(PROGRAMS ${DRAVOLIN_PACKAGE_EXE32} DESTINATION . RENAME dravolin32.exe)
  endif()
  dravolin_windows_text(${PROJECT_SOURCE_DIR}/cmake/LEIA-ME.txt.in
                        ${PROJECT_BINARY_DIR}/package/LEIA-ME.txt)
  dravolin_windows_text(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/package/LICENSE.txt)
  install(FILES ${PROJECT_BINARY_DIR}/package/LEIA-ME.txt ${PROJECT_BINARY_DIR}/package/LICENSE.txt
          DESTINATION .)
else()
  if(TARGET dravolin)
    install(TARGETS dravolin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  # The manual page and the package's changelog, gzipped as Debian keeps them: at the highest
  # level and without a name or time stamp in the header, so that a build gives the same bytes.
  find_program(DRAVOLIN_GZIP gzip REQUIRED)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/dravolin.1.in ${PROJECT_BINARY_DIR}/package/dravolin.1
                 @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-changelog ${PROJECT_BINARY_DIR}/package/changelog
                 COPYONLY)
  # Debian's changelog must name the version being packaged: a new version needs its own entry.
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian-changelog changelog_top LIMIT_COUNT 1)
  string(REPLACE "." "\\." release_pattern ${DRAVOLIN_RELEASE})
  if(NOT changelog_top MATCHES "^dravolin \\(${release_pattern}\\) ")
    message(FATAL_ERROR "the first entry of cmake/debian-changelog must be for dravolin "
                        "(${DRAVOLIN_RELEASE}), the project's version: add an entry for it")
  endif()
  foreach(page dravolin.1 changelog)
    execute_process(COMMAND ${DRAVOLIN_GZIP} -9 -n -k -f ${PROJECT_BINARY_DIR}/package/${page}
                    RESULT_VARIABLE gzip_status)
    if(NOT gzip_status EQUAL 0)
      message(FATAL_ERROR "gzip could not compress ${PROJECT_BINARY_DIR}/package/${page}")
    endif()
  endforeach()
  install(FILES ${PROJECT_BINARY_DIR}/package/dravolin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The Portuguese read-me of the zip, as a text file of this system: UTF-8, LF line ends.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/LEIA-ME.txt.in ${PROJECT_BINARY_DIR}/package/LEIA-ME.txt
                 @ONLY)
  install(FILES README.md ${PROJECT_BINARY_DIR}/package/LEIA-ME.txt
                ${PROJECT_BINARY_DIR}/package/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Debian looks for the licence under this name.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
endif()

set(CPACK_PACKAGE_NAME dravolin)
set(CPACK_PACKAGE_VENDOR Orvalde)
set(CPACK_PACKAGE_CONTACT "Dravolin developers <dev@dravolin.invalid>")
set(CPACK_PACKAGE_VERSION ${DRAVOLIN_RELEASE})
# The editions as the description names them ("A, B and C"), from the program's edition table.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                       ${PROJECT_SOURCE_DIR}/src/datalink/Edition.h)
file(STRINGS ${PROJECT_SOURCE_DIR}/src/datalink/Edition.h edition_rows
     REGEX "^ *{Edition::[A-Za-z0-9_]+, \"")
set(editions "")
foreach(row IN LISTS edition_rows)
  string(REGEX REPLACE "^ *{Edition::[A-Za-z0-9_]+, \"([^\"]*)\".*" "\\1" name "${row}")
  list(APPEND editions "${name}")
endforeach()
list(LENGTH editions edition_count)
if(edition_count LESS 2)
  message(FATAL_ERROR "cmake/Packaging.cmake: fewer than two edition rows in src/datalink/Edition.h")
endif()
list(POP_BACK editions last_edition)
list(JOIN editions ", " editions)
set(editions "${editions} and ${last_edition}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "resets a point-of-sale product's database after its trial")
# Debian shows these lines as they are: each within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Dravolin empties the transaction tables of a point-of-sale product's
SQL Server database (editions ${editions}) after
its trial period, so that real operation starts clean. A qualified
technician starts it in the product's folder, where it finds the data
link. There is no undo: take a backup first.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(DRAVOLIN_PACKAGE_EXE32)
    set(CPACK_PACKAGE_FILE_NAME dravolin-${DRAVOLIN_RELEASE}-windows)  # both exes
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME dravolin-${DRAVOLIN_RELEASE}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME dravolin-${DRAVOLIN_RELEASE}-win32)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  # dravolin_<version>_<architecture>.deb
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION database)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Qt 6 Widgets, the ODBC driver manager and the C++ runtime, as the binary links them; and
  # the font the window is drawn for where Tahoma is missing (Liberation Sans: Arial's widths).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2 | fonts-liberation")
  # The SQL Server driver: FreeTDS from Debian, or Microsoft's own from its repository.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc | msodbcsql18 | msodbcsql17")
  # odbcinst and isql to see the installed drivers; the SQLite driver for a demo product folder.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "unixodbc, libsqliteodbc")
endif()

include(CPack)
