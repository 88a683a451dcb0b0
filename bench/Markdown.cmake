orvek_bench(bench_markdown SOURCES ${CMAKE_CURRENT_LIST_DIR}/MarkdownBench.cpp DEPS Markdown Qt6::Gui PkgConfig::MD4C)
target_compile_definitions(bench_markdown PRIVATE ORVEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
