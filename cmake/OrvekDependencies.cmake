# Every outside library of the build, found once here.
set(CMAKE_AUTOMOC OFF)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets Test Concurrent DBus Svg SvgWidgets
  WebEngineCore WebEngineWidgets WebChannel Pdf)
find_package(QCoro6 0.8 REQUIRED COMPONENTS Core Network WebSockets)
qcoro_enable_coroutines()
set(Boost_NO_WARN_NEW_VERSIONS ON)
find_package(Boost 1.81 EXACT REQUIRED)
# Boost.JSON is compiled into the programs from its header-only source (Platform/BoostJsonSource.cpp) instead of
# linked as Boost's shared library, so a launch does not map that library and bind its symbols before the first window.
add_library(orvek_boost_json INTERFACE)
target_link_libraries(orvek_boost_json INTERFACE Boost::headers)
find_package(SQLite3 REQUIRED)
find_package(Qt6Keychain REQUIRED)
# Only to tell OpenSSL, under Qt's TLS, how to end (Platform/Net/UrlSession.cpp).
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ONIGURUMA REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# fontconfig, which Qt finds fonts with: the look keeps its answers for every thread (App/Look/FontMatchMemo.h)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
pkg_check_modules(FIDO2 REQUIRED IMPORTED_TARGET libfido2)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0>=1.22)
pkg_check_modules(GSTREAMER_MEDIA REQUIRED IMPORTED_TARGET gstreamer-app-1.0 gstreamer-audio-1.0 gstreamer-pbutils-1.0)
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
# HEIF/HEIC images: Qt has no reader for them here.
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif>=1.15)
pkg_check_modules(GSTREAMER_SDP REQUIRED IMPORTED_TARGET gstreamer-sdp-1.0)
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
# The media module's objects (App/Media) are linked by the programs that test or measure them, most with the shared
# precompiled header; these libraries' compile flags (-pthread, -D_REENTRANT: nothing their headers need with this C
# library, whose threads are in libc) would turn it off for all of them.
foreach(media_dep GSTREAMER GSTREAMER_MEDIA GSTREAMER_SDP PIPEWIRE)
  set_property(TARGET PkgConfig::${media_dep} PROPERTY INTERFACE_COMPILE_OPTIONS "")
endforeach()
find_package(Threads REQUIRED)

# The programs' allocator: mimalloc serves malloc and operator new for the whole process (Qt and every other library
# allocate through it). A transcript frame makes and frees thousands of small objects (widgets, layouts, strings,
# text layouts), which the C library's allocator serves with more work and scattered memory. The sanitizers bring
# their own allocator, so a sanitizer build keeps the C library's.
option(ORVEK_MIMALLOC "Link the app, its tests and benchmarks with mimalloc in place of the C library's malloc" ON)
add_library(orvek_allocator INTERFACE)
if(ORVEK_MIMALLOC AND NOT ORVEK_SANITIZE)
  find_package(mimalloc 2.0 REQUIRED)
  # Linked although no symbol of it is named: it takes malloc's and free's place by defining them.
  target_link_libraries(orvek_allocator INTERFACE "-Wl,--push-state,--no-as-needed" mimalloc "-Wl,--pop-state")
  # Its settings, compiled into each program that links it (cmake/AllocatorOptions.cpp).
  target_sources(orvek_allocator INTERFACE ${CMAKE_CURRENT_LIST_DIR}/AllocatorOptions.cpp)
endif()

# The main thread draws its own pictures instead of waiting for Qt's drawing threads (cmake/GuiThreadDrawing.cpp),
# compiled into every program that shows widgets: the app, the test programs and the benchmarks.
add_library(orvek_gui_drawing INTERFACE)
target_sources(orvek_gui_drawing INTERFACE ${CMAKE_CURRENT_LIST_DIR}/GuiThreadDrawing.cpp)
target_link_libraries(orvek_gui_drawing INTERFACE Qt6::Core ${CMAKE_DL_LIBS})

if(ORVEK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVEK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  # The reference Markdown parser the Markdown benchmark compares against; nothing else links it.
  pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
endif()
