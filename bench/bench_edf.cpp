// Export of a one-hour 24-channel 300 S/s binary recording to raw and filtered
// EDF+ by the session's export (read, decode, trigger lines, filter, both files
// written), as a multiple of real time, beside a plain read of the same file.
// Target: at least 1000 times real time (the hour in under 3.6 s).
//
// x_real_time is per wall-clock second; x_real_time_cpu per second of this
// thread's CPU time, the steadier figure on a loaded machine.
#include "BenchMain.h"
#include "HourExport.h"

#include <benchmark/benchmark.h>

using namespace qrx;

namespace {

const QString& Recording()
{
    static const QString name = bench::WriteHourRecording(
        bench::HourDir(), [](std::int64_t k) { return std::uint8_t((k % 3000) < 3 ? 1 : 0); },
        [](TBinaryHeaderSource& src) {
            src.PatientId = QStringLiteral("X X X X");
            src.RecordId = QStringLiteral("Startdate X X X X");
        });
    return name;
}

void BM_ReadBinaryAlone(benchmark::State& state)
{
    bench::ReadHourAlone(state, Recording());
}
BENCHMARK(BM_ReadBinaryAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportRawAndFilteredEdf(benchmark::State& state)
{
    bench::ExportHour(state, Recording(), {false, false, true, true});
}
BENCHMARK(BM_ExportRawAndFilteredEdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return qrx::bench::RunBenchmarks(argc, argv);
}
