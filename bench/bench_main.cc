// One main for every benchmark file in this folder; the files only register.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
