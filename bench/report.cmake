# Turns the benchmarks' JSON results into the table of scripts/bench and docs/performance.md.
add_executable(bench_report bench_report.cpp)
target_link_libraries(bench_report PRIVATE tessaly_flags Qt6::Core)
