# The installed layout and the Debian package.
#
# `cmake --install <build> [--prefix P]` lays the app out in the XDG layout under the prefix:
#   bin/orvek                                                  the program
#   bin/orvek-share-agent                                      the share agent (uploads that go on after the app quit)
#   share/orvek/TolverDiffs_TolverDiffsHighlight.bundle/      the highlighter's grammars, themes and their licences
#   share/orvek/icons/                                         the app's icons (lucide), with their licence
#   share/applications/dev.orvek.app.desktop                   the app, handler of "orvek-app:" URLs
#   share/applications/dev.orvek.app.share.desktop             the share command ("Open with" and share menus)
#   share/icons/hicolor/<size>/apps/dev.orvek.app.{png,svg}    the app icon
#   share/metainfo/dev.orvek.app.metainfo.xml                  the AppStream metadata
# The program finds its resources from its own location (share/orvek beside the folder it is in), so the same files
# work from /usr, /usr/local or a prefix in the user's home; the desktop entries run the program of the prefix they are
# installed under. `--strip` drops the debug information but keeps the symbol table, which the profiler and crash
# records name functions with.
#
# `cpack` (in the build folder) makes orvek_<version>_<arch>.deb for /usr, whose dependencies are the packages of the
# shared libraries the program links (dpkg-shlibdeps) and the plugins it loads at run time.

set(ORVEK_INSTALL_RESOURCES share/orvek)
set(_orvek_desktop ${PROJECT_SOURCE_DIR}/App/Resources/desktop)

install(PROGRAMS $<TARGET_FILE:orvek> DESTINATION bin)
# The app starts the share agent from the folder it is in itself.
install(PROGRAMS $<TARGET_FILE:orvek-share-agent> DESTINATION bin)
# The programs are installed as plain files (not as targets), so that --strip takes only the debug information.
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    find_program(_orvek_objcopy NAMES objcopy)
    if(_orvek_objcopy)
      foreach(_orvek_program orvek orvek-share-agent)
        execute_process(COMMAND ${_orvek_objcopy} --strip-debug
                                "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/${_orvek_program}" COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()
  endif()
]])

install(DIRECTORY ${PROJECT_BINARY_DIR}/bin/resources/TolverDiffs_TolverDiffsHighlight.bundle
        DESTINATION ${ORVEK_INSTALL_RESOURCES})
set(_orvek_lucide ${PROJECT_SOURCE_DIR}/App/Resources/node_modules/lucide-static)
install(DIRECTORY ${_orvek_lucide}/icons/ DESTINATION ${ORVEK_INSTALL_RESOURCES}/icons FILES_MATCHING PATTERN "*.svg")
install(FILES ${_orvek_lucide}/LICENSE DESTINATION ${ORVEK_INSTALL_RESOURCES}/Licenses RENAME lucide-static-LICENSE)

foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${_orvek_desktop}/icons/dev.orvek.app-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME dev.orvek.app.png)
endforeach()
install(FILES ${_orvek_desktop}/icons/dev.orvek.app.svg DESTINATION share/icons/hicolor/scalable/apps)

configure_file(${_orvek_desktop}/dev.orvek.app.metainfo.xml.in ${PROJECT_BINARY_DIR}/desktop/dev.orvek.app.metainfo.xml
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/desktop/dev.orvek.app.metainfo.xml DESTINATION share/metainfo)

# The desktop entries name the program by its installed path, known only when installing (--prefix, DESTDIR).
install(CODE "set(_orvek_entries
  \"${PROJECT_SOURCE_DIR}/App/SignIn/resources/orvek-app.desktop.in=dev.orvek.app.desktop\"
  \"${PROJECT_SOURCE_DIR}/App/Sharing/resources/orvek-share.desktop.in=dev.orvek.app.share.desktop\")
set(_orvek_entries_dir \"${PROJECT_BINARY_DIR}/desktop\")")
install(CODE [[
  set(_orvek_exec "${CMAKE_INSTALL_PREFIX}/bin/orvek")
  # Exec quoting of desktop entries: a path with other characters goes in double quotes with ", `, $ and \ escaped,
  # and every backslash doubled again by the entry's string escapes; a percent sign is written twice.
  if(NOT _orvek_exec MATCHES "^[A-Za-z0-9/._+-]+$")
    string(REGEX REPLACE "([\\\"`$])" "\\\\\\1" _orvek_exec "${_orvek_exec}")
    string(REPLACE "\\" "\\\\" _orvek_exec "${_orvek_exec}")
    set(_orvek_exec "\"${_orvek_exec}\"")
  endif()
  string(REPLACE "%" "%%" _orvek_exec "${_orvek_exec}")
  foreach(_orvek_pair IN LISTS _orvek_entries)
    string(REGEX MATCH "^(.*)=([^=]*)$" _ "${_orvek_pair}")
    file(READ "${CMAKE_MATCH_1}" _orvek_text)
    set(_orvek_name "${CMAKE_MATCH_2}")
    string(REPLACE "@ORVEK_EXEC@" "${_orvek_exec}" _orvek_text "${_orvek_text}")
    file(WRITE "${_orvek_entries_dir}/${_orvek_name}" "${_orvek_text}")
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${_orvek_entries_dir}/${_orvek_name}")
  endforeach()
]])

# ---- The Debian package -------------------------------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvek)
set(CPACK_PACKAGE_VENDOR Orvek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the Orvek cloud development service")
set(CPACK_PACKAGE_DESCRIPTION
    "Watch and steer the coding agent Drevan on your Orvek VMs: conversations, diffs, terminals and voice mode.")
set(CPACK_PACKAGE_CONTACT "Orvek <support@orvek.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_COMPRESSION_TYPE zstd)
# The packages of the shared libraries the program links, with their versions, as dpkg-shlibdeps finds them...
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ...and what it loads at run time without linking it: Qt's window-system plugins and the web engine's helper
# process, the GStreamer elements of recordings, voice mode and live calls, and the public suffix list of the
# security-key approvals.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libqt6webenginecore6-bin, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, \
gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly, gstreamer1.0-libav, gstreamer1.0-pulseaudio, \
gstreamer1.0-pipewire, gstreamer1.0-nice, publicsuffix, xdg-utils")
# A Secret Service for the keychain, and the emoji font of reactions.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-noto-color-emoji")
include(CPack)
