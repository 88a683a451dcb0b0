# The installed layout and the Debian package.
#
# `cmake --install <build> [--prefix P]` lays the app out in the XDG layout under the prefix:
#   bin/orvek                                                  the program
#   bin/orvek-share-agent                                      the share agent (uploads that go on after the app quit)
#   lib/orvek/liborvek-web.so                                  the web engine module, loaded with the first web view
#   lib/orvek/liborvek-media.so                                the media module (GStreamer, PipeWire), loaded with the
#                                                              first recording, call, voice session or camera still
#   lib/orvek/liborvek-keychain.so                             the keychain module, loaded with the first secret read
#                                                              or stored in the desktop's secret store
#   lib/orvek/liborvek-net.so                                  the network module (Qt Network), loaded with the first
#                                                              exchange on the network, WebSocket or cookie
#   share/orvek/TolverDiffs_TolverDiffsHighlight.bundle/      the highlighter's grammars, themes and their licences
#   share/orvek/icons/                                         the app's icons (lucide), with their licence
#   share/applications/dev.orvek.app.desktop                   the app, handler of "orvek-app:" URLs
#   share/applications/dev.orvek.app.share.desktop             the share command ("Open with" and share menus)
#   share/icons/hicolor/<size>/apps/dev.orvek.app.{png,svg}    the app icon
#   share/metainfo/dev.orvek.app.metainfo.xml                  the AppStream metadata
#   share/man/man1/{orvek,orvek-share-agent}.1.gz              the manual pages
#   share/doc/orvek/{copyright,changelog.gz}                   the licences of everything installed, and the changes
#   share/lintian/overrides/orvek                              what the package check accepts, and why
# The program finds its resources from its own location (share/orvek beside the folder it is in), so the same files
# work from /usr, /usr/local or a prefix in the user's home; the desktop entries run the program of the prefix they are
# installed under. `--strip` drops the debug information but keeps the symbol table, which the profiler and crash
# records name functions with.
#
# `cpack` (in the build folder) makes orvek_<version>_<arch>.deb for /usr, whose dependencies are the packages of the
# shared libraries the program links (dpkg-shlibdeps) and the plugins it loads at run time. scripts/check-package.sh
# checks it with lintian and starts the program unpacked from it.

set(ORVEK_INSTALL_RESOURCES share/orvek)
set(_orvek_desktop ${PROJECT_SOURCE_DIR}/App/Resources/desktop)
set(_orvek_packaging ${PROJECT_SOURCE_DIR}/packaging)
# Folders made by the installation are rwxr-xr-x whatever the umask, as a package's folders must be.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

install(PROGRAMS $<TARGET_FILE:orvek> DESTINATION bin)
# The app starts the share agent from the folder it is in itself, so building the app builds the agent too: a build of
# the "orvek" target alone is complete for installing and packaging.
install(PROGRAMS $<TARGET_FILE:orvek-share-agent> DESTINATION bin)
add_dependencies(orvek orvek-share-agent)
# The web engine, media, keychain and network modules: the program loads them from lib/orvek/ beside the folder it is
# in itself (WebEngineModule.h, MediaModule.h, KeychainJobs.h, NetworkTransport.h). Loaded modules, not libraries others link: no soname, no
# executable bit.
install(FILES $<TARGET_FILE:orvek-web> $<TARGET_FILE:orvek-media> $<TARGET_FILE:orvek-keychain> $<TARGET_FILE:orvek-net>
        DESTINATION lib/orvek
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The programs are installed as plain files (not as targets), so that --strip takes only the debug information.
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    find_program(_orvek_objcopy NAMES objcopy)
    if(_orvek_objcopy)
      foreach(_orvek_program bin/orvek bin/orvek-share-agent lib/orvek/liborvek-web.so lib/orvek/liborvek-media.so
                              lib/orvek/liborvek-keychain.so lib/orvek/liborvek-net.so)
        execute_process(COMMAND ${_orvek_objcopy} --strip-debug
                                "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${_orvek_program}" COMMAND_ERROR_IS_FATAL ANY)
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

# The manual pages (with this version and its release date) and the changelog, compressed the way Debian's tools
# expect (gzip -9, no name or time stamp in the header, so the same text gives the same file). They are made when
# configuring, again whenever their text changes.
file(STRINGS ${_orvek_packaging}/changelog _orvek_changelog_top LIMIT_COUNT 1)
string(REGEX MATCH "^orvek \\(([^)]*)\\) " _ "${_orvek_changelog_top}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog starts with \"${_orvek_changelog_top}\": add an entry for version "
                      "${PROJECT_VERSION} at its top")
endif()
find_program(ORVEK_GZIP gzip REQUIRED)
set(_orvek_pages_dir ${PROJECT_BINARY_DIR}/packaging)
set(_orvek_gzipped)
foreach(_orvek_page orvek orvek-share-agent)
  configure_file(${_orvek_packaging}/${_orvek_page}.1.in ${_orvek_pages_dir}/${_orvek_page}.1 @ONLY)
  list(APPEND _orvek_gzipped ${_orvek_pages_dir}/${_orvek_page}.1)
endforeach()
configure_file(${_orvek_packaging}/changelog ${_orvek_pages_dir}/changelog COPYONLY)
list(APPEND _orvek_gzipped ${_orvek_pages_dir}/changelog)
foreach(_orvek_text IN LISTS _orvek_gzipped)
  if(NOT EXISTS ${_orvek_text}.gz OR ${_orvek_text} IS_NEWER_THAN ${_orvek_text}.gz)
    execute_process(COMMAND ${ORVEK_GZIP} -9 -n -c ${_orvek_text} OUTPUT_FILE ${_orvek_text}.gz
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
install(FILES ${_orvek_pages_dir}/orvek.1.gz ${_orvek_pages_dir}/orvek-share-agent.1.gz DESTINATION share/man/man1)
# The package's version has no Debian revision (it is made here, not by a distribution), so its changelog is
# changelog.gz, as for Debian's own native packages.
install(FILES ${_orvek_packaging}/copyright ${_orvek_pages_dir}/changelog.gz DESTINATION share/doc/orvek)
install(FILES ${_orvek_packaging}/lintian-overrides DESTINATION share/lintian/overrides RENAME orvek)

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
# The package's long description: lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION "Orvek gives each user virtual machines in the cloud on which the coding agent
Drevan works. This client shows your VMs and lets you watch and steer Drevan:
its conversations, the diffs of its changes, terminals on the VMs, and voice
mode. Files are shared with Drevan from the desktop's Open With menus.")
set(CPACK_PACKAGE_CONTACT "Orvek <support@orvek.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# xz, as Debian's own packages: older versions of dpkg cannot unpack zstd-compressed ones, and lintian calls them
# malformed.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The packages of the shared libraries the programs and the web engine, media, keychain and network modules link, with their versions, as dpkg-shlibdeps finds them (cpack
# reads packaging/cpack-project.cmake, which runs it on the programs)...
set(CPACK_PROJECT_CONFIG_FILE ${_orvek_packaging}/cpack-project.cmake)
set(CPACK_ORVEK_PROGRAMS ${PROJECT_BINARY_DIR}/bin/orvek ${PROJECT_BINARY_DIR}/bin/orvek-share-agent
    ${PROJECT_BINARY_DIR}/lib/orvek/liborvek-web.so ${PROJECT_BINARY_DIR}/lib/orvek/liborvek-media.so
    ${PROJECT_BINARY_DIR}/lib/orvek/liborvek-keychain.so ${PROJECT_BINARY_DIR}/lib/orvek/liborvek-net.so)
set(CPACK_ORVEK_SHLIBDEPS_DIR ${PROJECT_BINARY_DIR}/packaging/shlibdeps)
# ...and what it loads at run time without linking it: Qt's window-system plugins and the web engine's helper
# process, the GStreamer elements of recordings, voice mode and live calls, the public suffix list of the
# security-key approvals, and the libraries loaded with their first use: OpenSSL with the first network access
# manager or WebSocket, libheif with the first HEIF image, libfido2 with the first security key, libpsl with the first
# relying party checked, libdw when the program's own symbol tables are first read, SQLite with the first database,
# Oniguruma with the highlighter's first regular expression.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libqt6webenginecore6-bin, libssl3, libheif1 (>= 1.15), libfido2-1, libpsl5, libdw1, libsqlite3-0 (>= 3.37), libonig5 (>= 6.9.4), gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, \
gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly, gstreamer1.0-libav, gstreamer1.0-pulseaudio, \
gstreamer1.0-pipewire, gstreamer1.0-nice, publicsuffix, xdg-utils")
# A Secret Service for the keychain, and the emoji font of reactions.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-noto-color-emoji")
include(CPack)
