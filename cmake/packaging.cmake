# Installation and packages.
#
# Linux: `cmake --install` puts bin/mirvel and share/man/man1/mirvel.1 under
# the prefix; `cpack` (or the `package` target) makes a Debian package that
# installs them under /usr.
# Win32: `cpack` makes a ZIP holding MIRVEL.EXE and LISEZMOI.TXT, a short
# French and English read-me in the DOS code page with CR LF line ends.

if(WIN32)
  # A DOS user unpacks the archive and finds the program at its top.
  install(TARGETS mirvel RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/LISEZMOI.TXT DESTINATION .)
else()
  include(GNUInstallDirs)
  install(TARGETS mirvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/mirvel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME mirvel)
set(CPACK_PACKAGE_VENDOR "MIRVEL")
set(CPACK_PACKAGE_CONTACT "MIRVEL maintainers <mirvel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "copy or compare the files of a directory, with one level of subdirectories")
# The RelWithDebInfo build carries its debugging sections; packages do not.
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "mirvel-${PROJECT_VERSION}-win32")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The summary above is the synopsis line; this is the text below it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "mirvel copies the files that match a source pattern (a directory, or
a directory and a wildcard pattern) into a destination directory, optionally
with the immediate subdirectories of the source, or compares them with the
copies already there. Every copy carries its source's last-write date and
time. Options are written /S or -s; messages are in French by default and in
English with /E. It is the Linux port of the Win32 console program
MIRVEL.EXE.")
  # The libraries the program links against, as the system knows them.
  find_program(MIRVEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(MIRVEL_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
endif()

include(CPack)
