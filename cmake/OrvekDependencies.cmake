# Every outside library of the build, found once here.
set(CMAKE_AUTOMOC OFF)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets Test Concurrent DBus Svg SvgWidgets
  WebEngineCore WebEngineWidgets WebChannel Pdf)
find_package(QCoro6 0.8 REQUIRED COMPONENTS Core Network WebSockets)
qcoro_enable_coroutines()
set(Boost_NO_WARN_NEW_VERSIONS ON)
find_package(Boost 1.81 EXACT REQUIRED COMPONENTS json)
find_package(SQLite3 REQUIRED)
find_package(Qt6Keychain REQUIRED)
# Only to tell OpenSSL, under Qt's TLS, how to end (Platform/Net/UrlSession.cpp).
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ONIGURUMA REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
pkg_check_modules(FIDO2 REQUIRED IMPORTED_TARGET libfido2)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0>=1.22)
pkg_check_modules(GSTREAMER_MEDIA REQUIRED IMPORTED_TARGET gstreamer-app-1.0 gstreamer-pbutils-1.0)
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
# HEIF/HEIC images: Qt has no reader for them here.
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif>=1.15)
pkg_check_modules(GSTREAMER_SDP REQUIRED IMPORTED_TARGET gstreamer-sdp-1.0)
find_package(Threads REQUIRED)

if(ORVEK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVEK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  # The reference Markdown parser the Markdown benchmark compares against; nothing else links it.
  pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
endif()
