find_package(ZLIB REQUIRED)
orvek_bench(bench_line_diff SOURCES ${CMAKE_CURRENT_LIST_DIR}/LineDiffBench.cpp DEPS TolverDiffs ZLIB::ZLIB)
# The whole-process side of the comparison with git: reads two files, diffs them by lines, prints the changes.
# The line diff needs no Qt: the tool compiles the diff engine and the text helpers it uses (UTF-8 checks,
# grapheme clusters, normalisation) on their own, so the process loads what a diff tool loads and no more. Linked
# against the Platform library it would take in whole unity objects, and with them Qt, ICU and GLib, whose
# loading costs a 10,000-line diff more than the diff itself. (TolverDiffs is named for its headers and the module
# graph; the objects compiled here come first, so nothing of its archive is linked in, and --as-needed drops the
# libraries nothing calls.)
orvek_bench(line_diff_tool SOURCES ${CMAKE_CURRENT_LIST_DIR}/LineDiffTool.cpp ${PROJECT_SOURCE_DIR}/TolverDiffs/TextDiff.cpp
            ${PROJECT_SOURCE_DIR}/Platform/Text.cpp DEPS TolverDiffs PkgConfig::UTF8PROC NO_PCH NO_NETWORK)
target_include_directories(line_diff_tool PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(line_diff_tool PRIVATE -Wl,--as-needed)
add_dependencies(bench_line_diff line_diff_tool)
