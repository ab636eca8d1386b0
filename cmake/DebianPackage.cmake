# The Linux install: the desktop entry, the documents, the manual pages and
# the Debian package (cpack -G DEB in the build folder).
install(FILES resources/desktop/n64driver.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/desktop/n64driver.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES README.md NOTICE resources/n64-cartridges.README.md docs/device-link.md docs/dumps-and-saves.md
              docs/mapper-scripts.md docs/virtual-reader.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES resources/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Who maintains the package: a packager's setting, by default the one
# Debian's own tools take (DEBFULLNAME, DEBEMAIL), else the author of the
# checkout's last commit.
if(DEFINED ENV{DEBEMAIL})
  set(n64_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 "--format=%an <%ae>"
                  OUTPUT_VARIABLE n64_default_maintainer OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT n64_default_maintainer)
  set(n64_default_maintainer "n64driver developers <n64driver@users.noreply.github.com>")
endif()
set(N64_MAINTAINER "${n64_default_maintainer}" CACHE STRING "Maintainer of the Debian package (Name <address>)")

# The changelog in Debian's format, with the maintainer filled in,
# compressed as Debian wants it (a native package's is changelog.gz).
set(n64_changelog ${CMAKE_BINARY_DIR}/changelog)
configure_file(resources/debian/changelog ${n64_changelog} @ONLY)
add_custom_command(OUTPUT ${n64_changelog}.gz
  COMMAND gzip -9nf -k ${n64_changelog}
  DEPENDS ${n64_changelog}
  COMMENT "Compressing the Debian changelog")
add_custom_target(debian_changelog ALL DEPENDS ${n64_changelog}.gz)
install(FILES ${n64_changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages, made from each program's own --help and --version.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(n64_man_pages)
  foreach(page IN ITEMS "n64dump|read and write Nintendo 64 cartridges through a USB cartridge reader"
                        "n64driver|window of the driver for a USB Nintendo 64 cartridge reader"
                        "n64reader-emu|virtual USB Nintendo 64 cartridge reader for trying and testing")
    string(REPLACE "|" ";" page "${page}")
    list(GET page 0 program)
    list(GET page 1 summary)
    set(out ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${out}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --section=1 --name=${summary}
              --opt-include=${CMAKE_SOURCE_DIR}/resources/man/${program}.h2m --output=${out} $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${out}
      DEPENDS ${program} ${CMAKE_SOURCE_DIR}/resources/man/n64dump.h2m
      COMMENT "Writing the manual page of ${program}"
      VERBATIM)
    list(APPEND n64_man_pages ${out}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${n64_man_pages})
  if(N64_BUILD_TESTS)
    # They render without a groff warning, and their examples a line each.
    add_test(NAME man_pages COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-man-pages ${n64_man_pages})
  endif()
  install(FILES ${n64_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found: no manual pages (scripts/setup installs it)")
endif()

# Debian package: cpack -G DEB in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME n64driver)
set(CPACK_PACKAGE_VENDOR "n64driver developers")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${N64_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "driver and dumper for a USB Nintendo 64 cartridge reader")
set(CPACK_PACKAGE_DESCRIPTION "Identifies Nintendo 64 cartridges, dumps their ROMs and reads and
writes their saves through a USB cartridge reader that shows up as a
removable volume. Comes with a window (n64driver), a command-line tool
(n64dump) and a virtual reader for trying it out (n64reader-emu).")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fuse3")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# Stripped programs; the debug symbols stay in the build tree.
set(CPACK_STRIP_FILES ON)
include(CPack)
