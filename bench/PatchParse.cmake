orvek_bench(bench_patch_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/PatchParseBench.cpp DEPS TolverDiffs)
# The whole-process side of the comparison with git: reads a file of patches, parses it, prints its numstat. The tool
# compiles the patch parser and the text helpers it uses on their own, so the process loads what the parser needs and
# no more (see line_diff_tool; TolverDiffs is named for its headers and the module graph, and nothing of its archive or
# of Platform's is linked in). The regular expressions of the rare header forms, on Qt Core, are a module of their own
# that the tool loads the first time a pattern is used (bench/PatchNumstatRegex.h): most patch files need none, and
# loading Qt Core and what it links took a millisecond of every run.
orvek_bench(patch_numstat_tool SOURCES ${CMAKE_CURRENT_LIST_DIR}/PatchNumstatTool.cpp
            ${CMAKE_CURRENT_LIST_DIR}/PatchNumstatLazyRegex.cpp ${PROJECT_SOURCE_DIR}/TolverDiffs/PatchParser.cpp
            ${PROJECT_SOURCE_DIR}/Platform/Text.cpp
            DEPS TolverDiffs PkgConfig::UTF8PROC NO_PCH NO_NETWORK)
target_include_directories(patch_numstat_tool PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(patch_numstat_tool PRIVATE -Wl,--as-needed)
add_library(patch_numstat_regex MODULE EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/PatchNumstatRegexModule.cpp
            ${PROJECT_SOURCE_DIR}/TolverDiffs/Constants/HalvetRegex.cpp ${PROJECT_SOURCE_DIR}/Platform/Regex.cpp
            ${PROJECT_SOURCE_DIR}/Platform/Text.cpp ${PROJECT_SOURCE_DIR}/Platform/Failure.cpp
            ${PROJECT_SOURCE_DIR}/Platform/Logging.cpp ${PROJECT_SOURCE_DIR}/Platform/BundleInfo.cpp)
target_link_libraries(patch_numstat_regex PRIVATE orvek_options Qt6::Core PkgConfig::UTF8PROC)
target_include_directories(patch_numstat_regex PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(patch_numstat_regex PRIVATE -Wl,-Bsymbolic -Wl,--as-needed)
set_target_properties(patch_numstat_regex PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
add_dependencies(patch_numstat_tool patch_numstat_regex)
add_dependencies(bench_patch_parse patch_numstat_tool)
