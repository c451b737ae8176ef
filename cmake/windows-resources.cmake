# The resources of a Windows program of ours: its icon, the version
# information that Explorer shows under Properties > Details, and the
# application manifest that the loader reads at start-up, from one resource
# script (dist/windows/program.rc.in) and one manifest
# (dist/windows/program.exe.manifest.in) for every program.
#
#   pfxpack_windows_resources(<target> DESCRIPTION <text> [WINDOW])
#
# WINDOW marks the program with a window (GUI subsystem, Qt linked in);
# without it the program is a console program that links no Qt.

# The OpenSSL and Qt linked in, each with what the dependency build
# recorded of its source: Debian's source version where Debian's patches
# were applied, and otherwise the Debian version whose upstream tarball was
# built alone.
set(pfxpack_sources_record ${PFXPACK_WINDOWS_DEPS}/bom/sources)
set(PFXPACK_OPENSSL_ORIGIN "")
set(PFXPACK_QTBASE_ORIGIN "")
if(PFXPACK_WINDOWS_DEPS AND EXISTS ${pfxpack_sources_record})
  foreach(key openssl qtbase)
    file(STRINGS ${pfxpack_sources_record} debian_version REGEX "^${key}_version=")
    file(STRINGS ${pfxpack_sources_record} debian_tarball REGEX "^${key}_debian=")
    string(REPLACE "${key}_version=" "" debian_version "${debian_version}")
    string(REPLACE "${key}_debian=" "" debian_tarball "${debian_tarball}")
    string(TOUPPER ${key} upper)
    if(debian_tarball)
      set(PFXPACK_${upper}_ORIGIN "Debian ${debian_version}")
    else()
      set(PFXPACK_${upper}_ORIGIN "upstream tarball of Debian ${debian_version}")
    endif()
  endforeach()
endif()

function(pfxpack_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WINDOW" "DESCRIPTION" "")
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(PFXPACK_EXE_NAME ${target})
  set(PFXPACK_FILE_DESCRIPTION ${arg_DESCRIPTION})
  set(PFXPACK_ICON ${PROJECT_SOURCE_DIR}/dist/pfxpack.ico)

  set(components "OpenSSL ${OPENSSL_VERSION}")
  if(PFXPACK_OPENSSL_ORIGIN)
    string(APPEND components " (${PFXPACK_OPENSSL_ORIGIN})")
  endif()
  if(arg_WINDOW)
    string(APPEND components ", Qt ${Qt5Core_VERSION}")
    if(PFXPACK_QTBASE_ORIGIN)
      string(APPEND components " (${PFXPACK_QTBASE_ORIGIN})")
    endif()
  endif()
  set(PFXPACK_COMPONENTS ${components})

  # What the manifest's windowsSettings hold beyond long paths. No
  # activeCodePage: our programs rely on no ANSI code page, every text
  # reaching Windows as UTF-16 (wmain, the W calls, WriteConsoleW) and
  # converted from and to UTF-8 by name (CP_UTF8).
  if(arg_WINDOW)
    # What Qt 5's Windows platform plugin sets at start-up: per-monitor
    # DPI aware (version 1) from Windows 8.1 on, system DPI aware before.
    # Declared here it holds from the process's first instruction, and
    # Qt's own call finds it set. No dpiAwareness element: it would take
    # precedence from Windows 10 1607 on, and its per-monitor version 2 is
    # not what Qt 5 is made for (docs/windows.md).
    set(PFXPACK_MANIFEST_SETTINGS
      "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>")
  else()
    # A console program draws nothing of its own.
    set(PFXPACK_MANIFEST_SETTINGS "")
  endif()
  set(manifest ${generated}/${target}.exe.manifest)
  set(PFXPACK_MANIFEST ${manifest})
  configure_file(${PROJECT_SOURCE_DIR}/dist/windows/program.exe.manifest.in ${manifest} @ONLY)
  set(script ${generated}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/dist/windows/program.rc.in ${script} @ONLY)
  # The script takes the commit from revision.h, so it is compiled again
  # whenever that changes.
  set(depends ${PFXPACK_REVISION_HEADER} ${PFXPACK_ICON} ${manifest})
  if(PFXPACK_WINDOWS_DEPS AND EXISTS ${pfxpack_sources_record})
    list(APPEND depends ${pfxpack_sources_record})
  endif()
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${depends}")
  target_sources(${target} PRIVATE ${script})
  target_include_directories(${target} PRIVATE ${PFXPACK_REVISION_DIR})
  add_dependencies(${target} pfxpack_revision)
  if(arg_WINDOW)
    # A program of the GUI subsystem: no console window.
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
endfunction()
