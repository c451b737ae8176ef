# Installation layout, in two components that the Debian packaging
# (debian/) splits into two binary packages:
#   window  the window program, its desktop entry, AppStream metainfo,
#           icons and man page
#   cli     the command-line program and its man page
#
#   cmake --install <build> --prefix /usr/local [--component window|cli]
include(GNUInstallDirs)

# The desktop entry and the metainfo are named by the application's
# reverse-DNS id; the icon keeps the program's name.
set(PFXPACK_APP_ID org.example.pfxpack)

# Man pages: scdoc sources in dist/man, turned into groff at build time.
find_program(SCDOC scdoc)
if(SCDOC AND NOT WIN32)
  set(manpages_default ON)
else()
  set(manpages_default OFF)
endif()
option(PFXPACK_MANPAGES "Build and install the man pages (needs scdoc)" ${manpages_default})
if(PFXPACK_MANPAGES AND NOT SCDOC)
  message(FATAL_ERROR "PFXPACK_MANPAGES is on, but scdoc was not found")
endif()

# pfxpack_manpage(<program> <component>): <program>.1 from
# dist/man/<program>.1.scd, installed into section 1 with the component.
set(PFXPACK_MANPAGE_FILES)
function(pfxpack_manpage program component)
  if(NOT PFXPACK_MANPAGES)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/man/${program}.1.scd)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  configure_file(${PROJECT_SOURCE_DIR}/dist/man/${program}.1.scd ${source} @ONLY)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${SCDOC} -DINPUT=${source} -DOUTPUT=${page}
      -P ${PROJECT_SOURCE_DIR}/cmake/scdoc.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/scdoc.cmake
    COMMENT "Writing the man page ${program}(1)"
    VERBATIM)
  add_custom_target(${program}_manpage ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  set(PFXPACK_MANPAGE_FILES ${PFXPACK_MANPAGE_FILES} ${page} PARENT_SCOPE)
endfunction()

if(TARGET pfxpack)
  install(TARGETS pfxpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/${PFXPACK_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/${PFXPACK_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
  # The drawing, and PNGs for what reads no SVG (tools/make-icons.sh),
  # each into the hicolor folder of its size.
  install(FILES ${PROJECT_SOURCE_DIR}/dist/pfxpack.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT window)
  file(GLOB icons ${PROJECT_SOURCE_DIR}/dist/icons/pfxpack-*.png)
  foreach(icon ${icons})
    string(REGEX REPLACE ".*/pfxpack-([0-9]+)\\.png$" "\\1" size ${icon})
    install(FILES ${icon} RENAME pfxpack.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT window)
  endforeach()
  pfxpack_manpage(pfxpack window)
endif()
if(TARGET pfxpack-cli)
  install(TARGETS pfxpack-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
  pfxpack_manpage(pfxpack-cli cli)
endif()

if(PFXPACK_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
  add_test(NAME desktop_entry_valid
    COMMAND ${DESKTOP_FILE_VALIDATE} ${PROJECT_SOURCE_DIR}/dist/${PFXPACK_APP_ID}.desktop)
  # The validator exits 0 on hints as well; it prints nothing for a file
  # without error, warning or hint.
  set_tests_properties(desktop_entry_valid PROPERTIES FAIL_REGULAR_EXPRESSION ".")
  find_program(APPSTREAMCLI appstreamcli REQUIRED)
  add_test(NAME metainfo_valid
    COMMAND ${APPSTREAMCLI} validate --no-net --pedantic
      ${PROJECT_SOURCE_DIR}/dist/${PFXPACK_APP_ID}.metainfo.xml)
  # What the desktop entry, the metainfo, the Debian changelog and the
  # project's version each say of the others.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME package_metadata_agree
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/dist/metadata_test.py
      --source ${PROJECT_SOURCE_DIR} --id ${PFXPACK_APP_ID} --version ${PROJECT_VERSION})
  if(PFXPACK_MANPAGES)
    add_test(NAME manpages_valid
      COMMAND ${PROJECT_SOURCE_DIR}/tests/dist/check-manpages.sh ${PFXPACK_MANPAGE_FILES})
  endif()
endif()
