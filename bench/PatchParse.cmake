orvek_bench(bench_patch_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/PatchParseBench.cpp DEPS TolverDiffs)
# The whole-process side of the comparison with git: reads a file of patches, parses it, prints its numstat. The tool
# compiles the patch parser and what it uses (the text helpers, the regular expressions of its rare header forms, on
# Qt Core) on their own, so the process loads what the parser needs and no more (see line_diff_tool; TolverDiffs is
# named for its headers and the module graph, and nothing of its archive or of Platform's is linked in).
orvek_bench(patch_numstat_tool SOURCES ${CMAKE_CURRENT_LIST_DIR}/PatchNumstatTool.cpp
            ${PROJECT_SOURCE_DIR}/TolverDiffs/PatchParser.cpp ${PROJECT_SOURCE_DIR}/TolverDiffs/Constants/HalvetRegex.cpp
            ${PROJECT_SOURCE_DIR}/Platform/Regex.cpp ${PROJECT_SOURCE_DIR}/Platform/Text.cpp
            ${PROJECT_SOURCE_DIR}/Platform/Failure.cpp ${PROJECT_SOURCE_DIR}/Platform/Logging.cpp
            ${PROJECT_SOURCE_DIR}/Platform/BundleInfo.cpp
            DEPS TolverDiffs Qt6::Core PkgConfig::UTF8PROC NO_PCH NO_NETWORK)
target_include_directories(patch_numstat_tool PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(patch_numstat_tool PRIVATE -Wl,--as-needed)
add_dependencies(bench_patch_parse patch_numstat_tool)
