orvek_bench(bench_webrtc_call NO_PCH SOURCES ${CMAKE_CURRENT_LIST_DIR}/WebRTCCallBench.cpp
            DEPS LiveCall Media PkgConfig::GSTREAMER PkgConfig::GSTREAMER_SDP)
target_include_directories(bench_webrtc_call PRIVATE ${PROJECT_SOURCE_DIR}/App/LiveCall/tests)
