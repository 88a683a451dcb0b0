orvek_bench(bench_line_diff SOURCES ${CMAKE_CURRENT_LIST_DIR}/LineDiffBench.cpp DEPS TolverDiffs)
# The whole-process side of the comparison with git: reads two files, diffs them by lines, prints the changes.
# The line diff needs no Qt; linking only what is used keeps the process start as small as the work it does.
# (The Platform objects it uses are built with Qt's precompiled header, which leaves a reference to Qt's
# version tag behind; the tool defines that symbol itself instead of loading Qt for it.)
orvek_bench(line_diff_tool SOURCES ${CMAKE_CURRENT_LIST_DIR}/LineDiffTool.cpp DEPS TolverDiffs)
target_link_options(line_diff_tool PRIVATE -Wl,--as-needed -Wl,--defsym=qt_version_tag=0)
add_dependencies(bench_line_diff line_diff_tool)
