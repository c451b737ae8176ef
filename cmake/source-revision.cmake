# The commit the programs name: the window's revision label and the Windows
# version information include ${PFXPACK_REVISION_DIR}/revision.h and depend
# on the target pfxpack_revision. revision.h is rewritten on every build
# (only when the commit changed), so it always names the commit the binary
# was built from.
find_package(Git QUIET)
set(PFXPACK_REVISION_DIR ${PROJECT_BINARY_DIR}/generated)
set(PFXPACK_REVISION_HEADER ${PFXPACK_REVISION_DIR}/revision.h)
add_custom_target(pfxpack_revision
  BYPRODUCTS ${PFXPACK_REVISION_HEADER}
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DGIT_EXECUTABLE=${GIT_EXECUTABLE}
    -DOUTPUT=${PFXPACK_REVISION_HEADER}
    -P ${PROJECT_SOURCE_DIR}/app/revision.cmake
  COMMENT "Reading the source revision"
  VERBATIM)
