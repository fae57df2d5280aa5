// qrx-sim: a simulated QRX headset on a pseudo-terminal. Prints the port to
// open as its first line and serves it until interrupted.
#include "sim/SimEvoked.h"
#include "sim/Simulator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

using namespace qrx::sim;

namespace {

// Set by the signal handler and polled by main's wait loop. It is atomic so the write made from
// the handler is seen by that loop.
std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }

const char* kHelp = R"(Usage: qrx-sim [options]

A simulated QRX headset at the far end of a pseudo-terminal. The first line
printed is the path of the port to open; later lines report the port vanishing
("port vanished") and coming back (its new path).

Headset:
  --model NAME          QRX-Mini, QRX-7, QRX-24 (default), OMA-SI, QRX-7-Flex,
                        QRX-4, QRX-KT900 or PJ-1
  --serial N            serial number (default 1234)
  --rate N              sampling rate, 300 (default) or 600
  --accel-rate N        accelerometer samples per second, 0..100 (default 30)
  --seed N              random seed; the same seed and commands give the same bytes (default 1)
  --speed X             headset seconds per real second (default 1; 10 = ten times faster)
  --clock "Y-M-D h:m:s" headset clock at start (default: the computer's local time)
  --stream              start streaming at once instead of waiting for "DAQ Mode" start
  --trigger N           send trigger value N on every sample instead of the built-in pattern
  --evoked CODE[:UV]    add an evoked response (peak UV microvolts, default 15) to the EEG
                        after each onset of trigger CODE
  --impedance CH:Z[:C]  sensor impedance Z and CMF impedance C in megaohms for channel CH
                        (0 = every channel); repeatable
  --alarms-per-minute X occasional harmless alarms while streaming (default 0.2)
  --battery-period S    seconds between battery reports while streaming (default 60, 0 = none)

Port:
  --link PATH           keep a symbolic link at PATH pointing at the current port

Faults (rates are fractions 0..1 per block, per data packet or per command):
  --crc-errors P        blocks with a wrong CRC
  --bad-end P           blocks with a wrong end marker
  --garbage P           random bytes after a block
  --drop-blocks P       blocks never sent (a gap in block sequence numbers)
  --drop-packets P      data packets left out (a gap in data sequence numbers)
  --no-answer P         commands left unanswered
  --unanswered C[,C..]  command codes (decimal or 0x hex) never answered
  --silence AT:FOR      at AT headset seconds send nothing and hear nothing for FOR seconds
  --vanish AT:FOR       at AT seconds the port disappears; a new one appears FOR seconds later

  --memory DIR          internal memory in DIR (REC001.DAT onward, made when missing); on
                        "dbug SD" the folder counts as the "MZ-QRX" drive (marker file
                        .qrx-drive-label) until the headset powers on again
  --memory-files N      number of memory files (default 8)
  --memory-file-blocks N  512-byte blocks per memory file (default 256)
  --help                this text
)";

// Splits text at its first colon; for example, "30:5" gives a = 30 and b = 5. strtod on the whole
// text stops at the colon, so a reads only the part before it. A part that is not a number reads
// as 0 and the call still succeeds, so only a missing colon is rejected.
bool ParsePair(const std::string& text, double& a, double& b)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    char* end = nullptr;
    a = std::strtod(text.c_str(), &end);
    b = std::strtod(text.c_str() + colon + 1, &end);
    return true;
}

// Exits with status 2 for bad usage, which keeps it apart from status 1, used when the simulator
// fails to start.
[[noreturn]] void Fail(const std::string& text)
{
    std::cerr << "qrx-sim: " << text << "\n(see --help)\n";
    std::exit(2);
}

} // namespace

// Options are parsed into SimRunOptions, or into locals for settings applied after the simulator
// has started. The port path is printed, and the process then sleeps until a signal asks it to
// stop.
int main(int argc, char** argv)
{
    SimRunOptions opt;
    bool stream = false;
    int trigger = -1;
    int evokedCode = 0;
    double evokedPeak = 15.0;
    // Ch 0 stands for every channel; C defaults to 0.8 when only CH:Z is given.
    struct Imp { int Ch; double Z, C; };
    std::vector<Imp> impedances;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument and advances i, so the outer loop does not treat that value
        // as an option. An option given last with no value ends the program.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail("option " + a + " needs a value");
            return argv[++i];
        };
        // Text that is not a number reads as 0. That is why "--rate abc" and "--speed abc" both
        // fail their checks.
        auto number = [&]() { return std::strtod(value().c_str(), nullptr); };
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        } else if (a == "--model") {
            const std::string m = value();
            // A negative index means the name matched no known model.
            const int idx = FindModel(m);
            if (idx < 0)
                Fail("unknown model " + m);
            opt.Headset.Model = idx;
        } else if (a == "--serial") {
            opt.Headset.Serial = static_cast<std::uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
        } else if (a == "--rate") {
            const int r = static_cast<int>(number());
            if (r != 300 && r != 600)
                Fail("the headset runs at 300 or 600 samples per second");
            opt.Headset.SampleRate = r;
        } else if (a == "--accel-rate") {
            // Out-of-range rates are pulled into 0..100 rather than rejected; for example, 150
            // becomes 100.
            opt.Headset.AccelRate = std::clamp(static_cast<int>(number()), 0, 100);
        } else if (a == "--seed") {
            opt.Headset.Seed = std::strtoull(value().c_str(), nullptr, 10);
        } else if (a == "--speed") {
            opt.Speed = number();
            if (opt.Speed <= 0)
                Fail("the speed must be above 0");
        } else if (a == "--clock") {
            auto& c = opt.Headset.StartClock;
            // Needs all six fields to parse. Only the year is range-checked (2000..2098).
            if (std::sscanf(value().c_str(), "%d-%d-%d %d:%d:%d", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]) != 6 ||
                c[0] < 2000 || c[0] > 2098)
                Fail("the clock reads like \"2025-03-01 12:00:00\"");
        } else if (a == "--stream") {
            stream = true;
        } else if (a == "--trigger") {
            // -1 means no fixed trigger was asked for. Given values are clamped, so 300 becomes
            // 255.
            trigger = std::clamp(static_cast<int>(number()), 0, 255);
        } else if (a == "--evoked") {
            const std::string v = value();
            // sscanf returns 1 when only the code is given, leaving the peak at 15. The code must
            // be 1..255, so 0 can keep meaning "no evoked response".
            if (std::sscanf(v.c_str(), "%d:%lf", &evokedCode, &evokedPeak) < 1 || evokedCode < 1 || evokedCode > 255)
                Fail("evoked reads like 1 or 1:20");
        } else if (a == "--impedance") {
            const std::string v = value();
            Imp imp{0, 0, 0.8};
            // "3:1.5" gives channel 3, Z 1.5 and C 0.8. Fewer than two parsed fields, or a channel
            // outside 0..24, is rejected.
            if (std::sscanf(v.c_str(), "%d:%lf:%lf", &imp.Ch, &imp.Z, &imp.C) < 2 || imp.Ch < 0 || imp.Ch > 24)
                Fail("impedance reads like 3:1.5 or 0:0.8:1.2");
            impedances.push_back(imp);
        } else if (a == "--alarms-per-minute") {
            opt.Headset.AlarmsPerMinute = number();
        } else if (a == "--battery-period") {
            opt.Headset.BatteryPeriodSeconds = static_cast<int>(number());
        } else if (a == "--link") {
            opt.LinkPath = value();
        } else if (a == "--crc-errors") {
            opt.Headset.Faults.CrcError = number();
        } else if (a == "--bad-end") {
            opt.Headset.Faults.BadEndMarker = number();
        } else if (a == "--garbage") {
            opt.Headset.Faults.Garbage = number();
        } else if (a == "--drop-blocks") {
            opt.Headset.Faults.DropBlock = number();
        } else if (a == "--drop-packets") {
            opt.Headset.Faults.DropPacket = number();
        } else if (a == "--no-answer") {
            opt.Headset.Faults.NoAnswer = number();
        } else if (a == "--unanswered") {
            std::stringstream ss(value());
            std::string item;
            // strtol with base 0 takes decimal, 0x hex, and leading-zero octal, so "16,0x10" lists
            // code 16 twice.
            while (std::getline(ss, item, ','))
                opt.Headset.UnansweredCodes.push_back(static_cast<int>(std::strtol(item.c_str(), nullptr, 0)));
        } else if (a == "--silence") {
            if (!ParsePair(value(), opt.SilenceAt, opt.SilenceFor))
                Fail("silence reads like 30:5");
        } else if (a == "--memory") {
            opt.Headset.Memory.Folder = value();
        } else if (a == "--memory-files") {
            // The file count is clamped to 1..249, and a block count below 2 is raised to 2.
            opt.Headset.Memory.Files = std::clamp(static_cast<int>(number()), 1, 249);
        } else if (a == "--memory-file-blocks") {
            opt.Headset.Memory.BlocksPerFile = std::max(2, static_cast<int>(number()));
        } else if (a == "--vanish") {
            if (!ParsePair(value(), opt.VanishAt, opt.VanishFor))
                Fail("vanish reads like 30:5");
        } else {
            Fail("unknown option " + a);
        }
    }

    TSimulator sim(opt);
    bool first = true;
    // The first call is skipped because the first path is printed after Start returns. Every later
    // change prints the new path, or "port vanished" when the path is empty.
    sim.OnPortChanged = [&first](const std::string& path) {
        if (first) { // the first line is printed below, once the port exists
            first = false;
            return;
        }
        std::cout << (path.empty() ? std::string("port vanished") : path) << std::endl;
    };
    std::string error;
    // A start failure reports the simulator's own error text and exits with status 1.
    if (!sim.Start(&error)) {
        std::cerr << "qrx-sim: " << error << "\n";
        return 1;
    }
    std::cout << sim.PortPath() << std::endl;
    // Channel 0 expands to channels 1 to 24; any other value sets just that channel. Entries are
    // applied in command-line order.
    for (const auto& imp : impedances)
        for (int ch = imp.Ch == 0 ? 1 : imp.Ch; ch <= (imp.Ch == 0 ? 24 : imp.Ch); ++ch)
            sim.SetImpedance(ch, imp.Z, imp.C);
    if (trigger >= 0)
        sim.SetTrigger(trigger);
    if (evokedCode > 0)
        sim.SetEvokedResponse(evokedCode, SimEvokedWaveform(opt.Headset.SampleRate, evokedPeak),
                              WirelessTriggerLead(opt.Headset.SampleRate));
    // Streaming is started through WithHeadset on the running simulator instead of waiting for a
    // start command.
    if (stream)
        sim.WithHeadset([](SimHeadset& h) { h.StartStreaming(); });

    // Handlers are installed only after the port is up. The loop below checks the flag every 100
    // ms, so a stop request takes effect within about that time before Stop runs.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    while (!gStop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.Stop();
    return 0;
}
