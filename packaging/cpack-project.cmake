# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).
#
# The Debian package's dependencies on the packages of the shared libraries its programs link, as dpkg-shlibdeps
# finds them. CPack's own way of finding them (CPACK_DEBIAN_PACKAGE_SHLIBDEPS) first starts `file` once for every file
# of the package, thousands of icons among them, which takes most of a minute; the programs are known here, so
# dpkg-shlibdeps is run on them alone. It reads the programs in the build folder, which link the same libraries as the
# installed copies (installing only strips their debug information).
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(_orvek_shlibdeps dpkg-shlibdeps)
  if(NOT _orvek_shlibdeps)
    message(FATAL_ERROR "dpkg-shlibdeps is missing (package dpkg-dev; scripts/install-deps.sh installs it)")
  endif()
  foreach(_orvek_program IN LISTS CPACK_ORVEK_PROGRAMS)
    if(NOT EXISTS "${_orvek_program}")
      message(FATAL_ERROR "${_orvek_program} is not built")
    endif()
  endforeach()
  # dpkg-shlibdeps runs in a folder with an empty debian/control, as in a package's source tree.
  set(_orvek_scratch "${CPACK_ORVEK_SHLIBDEPS_DIR}")
  file(REMOVE_RECURSE "${_orvek_scratch}")
  file(WRITE "${_orvek_scratch}/debian/control" "")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${_orvek_shlibdeps} -O ${CPACK_ORVEK_PROGRAMS}
                  WORKING_DIRECTORY "${_orvek_scratch}" OUTPUT_VARIABLE _orvek_shlibs ERROR_VARIABLE _orvek_error
                  RESULT_VARIABLE _orvek_status OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE "${_orvek_scratch}")
  if(NOT _orvek_status EQUAL 0 OR NOT _orvek_shlibs MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of ${CPACK_ORVEK_PROGRAMS}:\n${_orvek_error}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
endif()
