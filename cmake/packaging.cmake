# Installation layout and the Debian package.
#
#   cmake --install <build> --prefix /usr/local
#   cd <build> && cpack -G DEB          # pfxpack_<version>_<arch>.deb
#
# The package's Depends are computed from the program's shared libraries
# (dpkg-shlibdeps), so installing it pulls in Qt 5 and OpenSSL.
include(GNUInstallDirs)

# Two programs over one library, each in its own install component:
# "window" (pfxpack, its menu entry and icon) and "cli" (pfxpack-cli, which
# needs no Qt), so that each can go into a package of its own:
#   cmake --install <build> --component cli
if(TARGET pfxpack)
  install(TARGETS pfxpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/pfxpack.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/pfxpack.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT window)
endif()
if(TARGET pfxpack-cli)
  install(TARGETS pfxpack-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
endif()

if(PFXPACK_BUILD_TESTS)
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  add_test(NAME desktop_entry_valid
    COMMAND ${DESKTOP_FILE_VALIDATE} ${PROJECT_SOURCE_DIR}/dist/pfxpack.desktop)
  # The validator exits 0 on hints; any error or warning fails the test.
  set_tests_properties(desktop_entry_valid PROPERTIES
    FAIL_REGULAR_EXPRESSION "error:|warning:")
endif()

set(CPACK_PACKAGE_NAME pfxpack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "pfxpack")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "package a certificate, its key and CA chain into a PKCS#12 file")
set(CPACK_PACKAGE_INSTALL_DIRECTORY pfxpack)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "pfxpack maintainers <pfxpack@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian's extended description: continuation lines start with a blank.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
 pfxpack is a small desktop utility. Choose the certificate, its private key
 (RSA or ECDSA, plain or encrypted) and the issuing CA certificates, each a PEM
 file, then a password, and it writes one PKCS#12 (.p12/.pfx) file of a fixed,
 widely compatible profile: certificates under RC2-40, the key under
 triple DES, an HMAC-SHA1 integrity MAC. Such files import into older Windows
 and Windows Server, macOS and iOS keychains, Android, Java 8 and appliances.")

include(CPack)
