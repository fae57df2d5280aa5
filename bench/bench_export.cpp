// Export of a one-hour 24-channel 300 S/s recording to raw and filtered CSV,
// beside a plain read of the same binary file. Target: at least 500 times real
// time (the hour in under 8 s).
#include "BenchMain.h"
#include "HourExport.h"

#include <benchmark/benchmark.h>

using namespace qrx;

namespace {

const QString& Recording()
{
    static const QString name =
        bench::WriteHourRecording(bench::HourDir(), [](std::int64_t k) { return std::uint8_t(k / 900 % 4); });
    return name;
}

void BM_ReadBinaryAlone(benchmark::State& state)
{
    bench::ReadHourAlone(state, Recording());
}
BENCHMARK(BM_ReadBinaryAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportRawAndFilteredCsv(benchmark::State& state)
{
    bench::ExportHour(state, Recording(), {true, true, false, false});
}
BENCHMARK(BM_ExportRawAndFilteredCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    return qrx::bench::RunBenchmarks(argc, argv);
}
