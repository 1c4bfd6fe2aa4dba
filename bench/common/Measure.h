#pragma once

// What the benchmarks measure with, and how they print a figure.
#include <QString>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// User and system CPU time of this process so far.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One figure: a readable line, and the "BENCH|…" line that scripts/bench collects.
inline void row(const char* figure, const QString& value, const char* goal, const char* met) {
    std::printf("%-52s %14s %14s %5s\n", figure, qPrintable(value), goal, met);
    std::printf("BENCH|%s|%s|%s|%s\n", figure, qPrintable(value), goal, met);
    std::fflush(stdout);
}

} // namespace bench
