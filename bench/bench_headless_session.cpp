// CPU time of a headless session of the program (simulated 24-channel headset,
// viewer chain on) per second of data, beside the simulated headset alone
// serving the same stream into a bare reader. Duration and rate:
// QRX_BENCH_SECONDS (default 60) and QRX_BENCH_RATE (default 600).
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

// An unset name gives fallback; set but non-numeric text gives 0, as atoi does.
int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Looks for the program beside the benchmark binary, then one folder up; an empty path means
// neither has it.
std::filesystem::path Program() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    for (const auto& dir : {self, self.parent_path()})
        if (std::filesystem::exists(dir / "qrx-streamer")) return dir / "qrx-streamer";
    return {};
}

void BM_HeadlessSession(benchmark::State& state) {
    const int seconds = EnvInt("QRX_BENCH_SECONDS", 60);
    const std::string rate = std::to_string(EnvInt("QRX_BENCH_RATE", 600));
    const auto program = Program();
    if (program.empty()) {
        state.SkipWithError("qrx-streamer not found beside the benchmark");
        return;
    }
    for (auto _ : state) {
        // The same folder serves every iteration; O_TRUNC below starts the log afresh each run.
        const std::string dir = std::filesystem::temp_directory_path() / "qrx-bench-session";
        std::filesystem::create_directories(dir);
        const std::string out = dir + "/out.txt";
        const pid_t pid = fork();
        // In the child, stdout and stderr go to out.txt so the parent can search the session's log
        // after it ends.
        if (pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(program.c_str(), "qrx-streamer", "--headless", "--simulate", "--sim-rate", rate.c_str(),
                  "--duration", std::to_string(seconds).c_str(), "--data-dir", dir.c_str(), nullptr);
            // Reached only when execl fails; _exit skips the atexit handlers and stdio buffers the
            // child shares with the parent.
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        // wait4 fills usage with the finished child's own CPU time, so the benchmark process's
        // work is not counted.
        wait4(pid, &status, 0, &usage);
        // A signal or a nonzero exit code ends the benchmark with an error.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the headless session did not end cleanly (see qrx-bench-session/out.txt)");
            return;
        }
        std::ifstream log(out);
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        if (text.find("State: Streaming") == std::string::npos) {
            state.SkipWithError("the session never streamed (see qrx-bench-session/out.txt)");
            return;
        }
        // Start-up and shut-down are counted too, so the figure errs on the high side.
        const double cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        // For example 6 s of CPU over a 60 s session gives 10 percent of one core.
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / seconds;
        state.counters["cpu_s"] = cpu;
    }
}

// The simulated headset alone, its port drained by a bare read loop.
void BM_SimulatorAlone(benchmark::State& state) {
    const int seconds = EnvInt("QRX_BENCH_SECONDS", 60);
    for (auto _ : state) {
        qrx::sim::SimRunOptions options;
        options.Headset.SampleRate = EnvInt("QRX_BENCH_RATE", 600);
        qrx::sim::TSimulator sim(options);
        std::string error;
        if (!sim.Start(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Non-blocking, so an empty port makes read return at once and the loop sleeps 5 ms
        // instead of stalling past the end time.
        const int fd = open(sim.PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        rusage before{}, after{};
        // RUSAGE_SELF covers every thread of this process, the simulator's included; sampled after
        // Start and again before Stop, so start-up and shut-down are left out.
        getrusage(RUSAGE_SELF, &before);
        sim.WithHeadset([](qrx::sim::SimHeadset& h) { h.StartStreaming(); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        char buffer[65536];
        while (std::chrono::steady_clock::now() < end) {
            if (read(fd, buffer, sizeof buffer) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        getrusage(RUSAGE_SELF, &after);
        close(fd);
        sim.Stop();
        const double cpu = Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) -
                           Seconds(before.ru_stime);
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / seconds;
        state.counters["cpu_s"] = cpu;
    }
}

} // namespace

// One iteration each, since each already runs for the whole QRX_BENCH_SECONDS.
BENCHMARK(BM_SimulatorAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_HeadlessSession)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
