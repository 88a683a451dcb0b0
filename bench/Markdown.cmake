find_package(ZLIB REQUIRED)
orvek_bench(bench_markdown SOURCES ${CMAKE_CURRENT_LIST_DIR}/MarkdownBench.cpp DEPS Markdown Qt6::Gui PkgConfig::MD4C ZLIB::ZLIB)
