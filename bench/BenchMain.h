#pragma once
// main() of a benchmark whose code needs a Qt application object (files,
// timers, threads): QCoreApplication, or QApplication for windows.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace qrx::bench {

template <typename Application = QCoreApplication>
int RunBenchmarks(int argc, char** argv)
{
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace qrx::bench
