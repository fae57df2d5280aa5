/*
 * Simulates a headset at the byte level. Receive feeds command bytes to a parser, and Handle and
 * Answer turn each command into reply packets that are queued in Outbox or held in Later.
 * AdvanceTo moves time forward one block at a time. At each step it reboots when due, drops stale
 * half-frames, and calls ProduceBlock. ProduceBlock gathers queued, delayed, alarm and sample
 * packets from AddData, stores them on the memory card while recording, and cuts them into blocks
 * with optional injected faults. The constructor boots the headset, and callers then interleave
 * Receive and AdvanceTo on the shared NowTicks clock.
 */
#include "sim/SimHeadset.h"

#include "link/FirmwareConstants.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <ctime>

namespace qrx::sim {
namespace {

// Alarm indexes carried in the Code field of alarm packets; those prefixed kSlv go out as slave
// alarms.
constexpr std::uint8_t kAlmStarted = 1;
constexpr std::uint8_t kAlmShutDown = 2;
constexpr std::uint8_t kAlmButton = 16;
constexpr std::uint8_t kAlmBattery = 15;
constexpr std::uint8_t kAlmDaqChange = 17;
constexpr std::uint8_t kAlmHoldoffReset = 47;
constexpr std::uint8_t kAlmBadCrc = 49;
constexpr std::uint8_t kAlmBtConnected = 51;
constexpr std::uint8_t kSlvAlmStarted = 1;
constexpr std::uint8_t kSlvAlmTrigger = 29;

// Receivers look at the stream through a 530-byte window, so a headset never
// sends a longer block; a busy 20 ms goes out as several blocks.
constexpr std::size_t kMaxBlockBytes = 530;
// The packet count per block is capped as well as the byte count, whichever limit is reached
// first.
constexpr int kMaxPackets = 90;

// Days since 2000-01-01 of a civil date, and back.
long DaysFromCivil(int y, int m, int d)
{
    // The year is counted from March, so January and February belong to the previous year and the
    // leap day falls last. Example: 2000-01-01 gives y 1999, era 4, yoe 399, doy 306 and doe
    // 146037, and 584388 + 146037 - 719468 - 10957 = 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 - 10957; // 10957 days from 1970 to 2000
}

void CivilFromDays(long z, int& y, int& m, int& d)
{
    // The offsets are undone so that z counts days in the same March-based 400-year eras; for
    // example, z = 0 maps back to 2000-01-01.
    z += 719468 + 10957;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Months 1 and 2 belong to the next calendar year of the March-based year, so the year is
    // bumped for them.
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool ValidDate(int y, int m, int d)
{
    if (m < 1 || m > 12 || d < 1)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Applies the Gregorian leap rule: 2000 and 2024 allow 29 February, while 2100 does not.
    int last = kDays[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        last = 29;
    return d <= last;
}

// Appends the characters without the terminating zero and without any length field.
void PutText(Bytes& out, const char* text)
{
    for (const char* p = text; *p; ++p)
        out.push_back(static_cast<std::uint8_t>(*p));
}

// Samples an extended layout can carry; a 24-sample layout with a status field
// would not fit below the 64-byte packet limit, so it carries at most 23.
int ModeCapacity(int mode)
{
    // Modes 4 to 6 differ from 1 to 3 by the status field that DataPacket adds. Mode 0, mode 7 and
    // any other value carry no extended layout.
    switch (mode) {
    case 1: case 4: return 8;
    case 2: case 5: return 16;
    case 3: return 24;
    case 6: return 23;
    default: return 0;
    }
}

std::uint32_t ModeMaskLimit(int mode)
{
    // Channels a mode may select are limited to the low 8, 16 or 24 bits. For example, mode 1 with
    // list 0x100 fails DaqConfigOk at offset 8.
    switch (mode) {
    case 1: case 4: return 0xFF;
    case 2: case 5: return 0xFFFF;
    default: return 0xFFFFFF;
    }
}

} // namespace

// Fault and accelerometer noise draw from separate generators seeded from the same Seed. This
// keeps the draws of one from shifting the sequence of the other.
SimHeadset::SimHeadset(const SimOptions& options)
    : Options(options), ModelRow(ModelAt(options.Model)), FaultRandom(options.Seed ^ 0xFA017ULL),
      AccelRandom(options.Seed ^ 0xACCE1ULL), MemoryCard(options.Memory)
{
    MemoryCard.Open();
    SerialNumber = Options.Serial;
    // The calibration image must exist before the signal reads its impedance factors from it.
    Memory = BuildCalibrationMemory(ModelRow, SerialNumber);
    Signal.Setup(Options.Seed, ModelRow.Locations, ModelRow.CmfChannel, ModelRow.ChannelMask);
    Signal.SetImpedanceFactors(MemorySensorImpedanceFactor(Memory), MemoryCmfImpedanceFactor(Memory));
    Rate = Options.SampleRate;
    ChanList = ModelRow.ChannelMask;
    AccelRate = Options.AccelRate;

    auto c = Options.StartClock;
    // A zero year in StartClock means that the local wall-clock time is used instead.
    if (c[0] == 0) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        c = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    }
    // ClockBaseSeconds is the time since 2000-01-01 that tick 0 maps to; ClockAt adds elapsed
    // ticks to it.
    ClockBaseSeconds = static_cast<double>(DaysFromCivil(c[0], c[1], c[2])) * 86400.0 + c[3] * 3600 + c[4] * 60 + c[5];
    // Until command 0x30 sets the clock, the start time is reported as the time last set.
    ClockSetOn = ClockAt(0);
    Boot();
}

void SimHeadset::Boot()
{
    // Boot resets the power, link and sequence state, but keeps the calibration, serial, clock,
    // rate and channel settings. It queues master "started", slave "started" and master
    // "connected" alarms.
    Powered = true;
    CardReader = false;
    MemoryCard.SetDriveMarker(false);
    Running = false;
    BlockSeq = 0;
    DataSeq = 0;
    Parser.DropPending();
    Queue(SimPacket{2, static_cast<std::uint32_t>(NowTicks), kAlmStarted, 0, {}});
    Queue(SimPacket{6, static_cast<std::uint32_t>(NowTicks), kSlvAlmStarted, 0, {}});
    Queue(SimPacket{2, static_cast<std::uint32_t>(NowTicks), kAlmBtConnected, 0, {}});
}

void SimHeadset::PowerOn()
{
    // A running headset ignores this call. Otherwise it cancels any pending restart and boots at
    // once.
    if (!Powered || CardReader) {
        RebootAt = 0;
        Boot();
    }
}

void SimHeadset::Silence(double seconds)
{
    // Until SilentUntil, Receive discards commands and ProduceBlock drops its blocks while still
    // using up their sequence numbers. A negative duration ends silence at the current tick.
    SilentUntil = NowTicks + static_cast<std::uint64_t>(std::max(0.0, seconds) * kTicksPerSecond);
}

Bytes SimHeadset::MemoryConfigRecord() const
{
    // Memory-image record: size 176, type 0xF3, then calibration memory,
    // serial, sampling rate and device string at the offsets the program reads.
    Bytes r(176, 0);
    // The calibration image sits between offset 8 and the serial at 136. The serial and the rate
    // are written low byte first, and the device string is cut at 32 bytes; unused bytes stay
    // zero.
    r[0] = 176;
    r[1] = 0xF3;
    std::copy(Memory.begin(), Memory.end(), r.begin() + 8);
    for (int i = 0; i < 4; ++i)
        r[static_cast<std::size_t>(136 + i)] = static_cast<std::uint8_t>(SerialNumber >> (8 * i));
    r[140] = static_cast<std::uint8_t>(Rate & 0xFF);
    r[141] = static_cast<std::uint8_t>(Rate >> 8);
    const std::string device = ModelRow.DeviceString ? ModelRow.DeviceString : "";
    for (std::size_t i = 0; i < device.size() && i < 32; ++i)
        r[142 + i] = static_cast<std::uint8_t>(device[i]);
    return r;
}

SimBlockTime SimHeadset::ClockAt(std::uint64_t ticks) const
{
    // Example: with ClockBaseSeconds at 90061 and tick 0, the time is day 1 plus 3661 s, which
    // gives {1, 2, 0, 1, 1, 1}, that is 2 January 2000 at 01:01:01.
    const double total = ClockBaseSeconds + static_cast<double>(ticks) / kTicksPerSecond;
    const long secs = static_cast<long>(std::floor(total));
    long days = secs / 86400;
    long rest = secs % 86400;
    // The remainder is forced non-negative for times before 2000, so that the day is borrowed
    // rather than the hour going negative.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y, m, d;
    CivilFromDays(days, y, m, d);
    // Fields follow the order of command 0x30: month, day, year since 2000 clamped to 0..255,
    // hour, minute, second.
    return {static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(std::clamp(y - 2000, 0, 255)),
            static_cast<std::uint8_t>(rest / 3600), static_cast<std::uint8_t>((rest / 60) % 60),
            static_cast<std::uint8_t>(rest % 60)};
}

double SimHeadset::ChannelScale(int channel1) const
{
    // From layout version 2, except 0xFF, the CMF location comes from signed byte 126 of the
    // image; older or 0xFF images use the model's location.
    const int version = Memory[127];
    const int cmfCode = version >= 2 && version != 0xFF ? static_cast<std::int8_t>(Memory[126]) : ModelRow.CmfLocation;
    // Zero means no channel carries the CMF code, so every channel then gets the EEG scale.
    int cmfChannel = 0;
    if (cmfCode > 0)
        for (int i = 1; i <= ModelRow.Channels; ++i)
            if (static_cast<std::int8_t>(Memory[static_cast<std::size_t>(i - 1)]) == cmfCode) {
                cmfChannel = i;
                break;
            }
    // The scale per channel is multiplied by that channel's gain factor from the calibration
    // image.
    const double scale = channel1 == cmfChannel ? kSimCmfScale : kSimEegScale;
    return scale * MemoryGainFactor(Memory, channel1 - 1);
}

std::int16_t SimHeadset::ToCounts(int channel1, double uv) const
{
    // Rounds microvolts to counts and saturates at the int16 limits rather than wrapping.
    const double counts = std::nearbyint(uv / ChannelScale(channel1));
    return static_cast<std::int16_t>(std::clamp(counts, -32768.0, 32767.0));
}

// ---- commands -------------------------------------------------------------

void SimHeadset::Receive(const std::uint8_t* bytes, std::size_t count)
{
    // While off, in card-reader mode or silenced, the bytes are discarded without being buffered,
    // so a frame cut off here never completes.
    if (!Powered || CardReader || NowTicks < SilentUntil)
        return; // nobody listening
    // AdvanceTo measures its hold-off from this tick.
    LastRxTicks = NowTicks;
    Parser.Feed(bytes, count);
    // One feed may complete several frames, so every pending event is handled.
    while (auto ev = Parser.Next()) {
        if (ev->What == SimCommandParser::Event::Command)
            Handle(ev->Cmd);
        else if (ev->What == SimCommandParser::Event::BadCrc) {
            ++BadCrcCount;
            // The alarm carries the computed CRC first, then the received one.
            SendAlarm(false, kAlmBadCrc, {ev->CrcComputed, ev->CrcReceived});
        }
    }
}

void SimHeadset::SendAlarm(bool slave, std::uint8_t index, const std::vector<std::uint16_t>& words)
{
    // Alarms are type 2 for the master and 6 for the slave. The Id field has its top bit set and
    // carries the word count in its low six bits.
    SimPacket p{static_cast<std::uint8_t>(slave ? 6 : 2), static_cast<std::uint32_t>(NowTicks), index,
                static_cast<std::uint8_t>(0x80 | (words.size() & 0x3F)), {}};
    for (auto w : words)
        PutU16(p.Payload, w);
    Queue(std::move(p));
}

SimPacket SimHeadset::Response(bool slave, std::uint8_t code, std::uint8_t tag) const
{
    // Answers are type 1 for the master and 5 for the slave; they echo the code and tag and are
    // stamped with the current tick.
    return SimPacket{static_cast<std::uint8_t>(slave ? 5 : 1), static_cast<std::uint32_t>(NowTicks), code, tag, {}};
}

SimPacket SimHeadset::ErrorResponse(bool slave, std::uint8_t code, const SimCommand& cmd) const
{
    // The refused command follows: code, tag and up to six parameter bytes.
    SimPacket p = Response(slave, code, cmd.Payload.size() > 1 ? cmd.Payload[1] : 0);
    for (std::size_t i = 0; i < 8; ++i)
        p.Payload.push_back(i < cmd.Payload.size() ? cmd.Payload[i] : 0);
    return p;
}

void SimHeadset::Handle(const SimCommand& cmd)
{
    // Every command with a parsed frame is logged, whether it is answered or not.
    SimReceived rec;
    rec.AtSeconds = NowSeconds();
    rec.Framing = cmd.Framing;
    rec.Class = cmd.Class;
    rec.Payload = cmd.Payload;
    // Without both a code and a tag there is nothing to answer.
    if (cmd.Payload.size() < 2) {
        Log.push_back(std::move(rec));
        return;
    }
    const std::uint8_t code = cmd.Payload[0];
    // The random draw happens only when NoAnswer is positive, so the fault stream is untouched
    // otherwise.
    const bool unanswered =
        std::find(Options.UnansweredCodes.begin(), Options.UnansweredCodes.end(), code) != Options.UnansweredCodes.end() ||
        (Options.Faults.NoAnswer > 0 && FaultRandom.Uniform() < Options.Faults.NoAnswer);
    if (unanswered) {
        Log.push_back(std::move(rec));
        return;
    }
    std::vector<SimPacket> out;
    // Classes other than 1 (master) and 2 (slave) get 0xE0 plus the class, capped at 7: class 3
    // gives 0xE3, and class 9 gives 0xE7.
    if (cmd.Class != 1 && cmd.Class != 2) {
        out.push_back(ErrorResponse(false, static_cast<std::uint8_t>(0xE0 + std::min<int>(cmd.Class, 7)), cmd));
    } else {
        Answer(cmd, cmd.Class == 2, out);
    }
    // A format command defers its answer to Later, which leaves out empty, so it is logged as
    // unanswered.
    rec.Answered = !out.empty();
    Log.push_back(std::move(rec));
    for (auto& p : out)
        Queue(std::move(p));
}

bool SimHeadset::DaqConfigOk(int rate, int recType, std::uint32_t list, int& badAt) const
{
    // badAt is the payload offset of the faulty field as command 0xA5 lays it out: the rate word
    // at 2, the type at 6 and the list at 8.
    if (rate != 300 && rate != 600) {
        badAt = 2;
        return false;
    }
    if (recType < 0 || recType > 7) {
        badAt = 6;
        return false;
    }
    // Modes 0 and 7 send fixed layouts, so their channel list is not checked. Example: mode 6 with
    // all 24 bits set fails, because 24 is more than 23.
    if (recType >= 1 && recType <= 6) {
        if (list == 0 || (list & ~ModeMaskLimit(recType)) != 0 || std::popcount(list) > ModeCapacity(recType)) {
            badAt = 8;
            return false;
        }
    }
    return true;
}

std::vector<std::uint16_t> SimHeadset::BatteryWords() const
{
    // Levels drain by one percent every six minutes; raw values are millivolts.
    const int drained = static_cast<int>(NowSeconds() / 360.0);
    // Example: Battery1 at 80, after 3600 s, has drained 10, which gives a level of 70 and a raw
    // value of 3500 + 490 = 3990.
    const int l1 = std::max(0, Battery1 - drained), l2 = std::max(0, Battery2 - drained);
    return {static_cast<std::uint16_t>(l1), static_cast<std::uint16_t>(l2), static_cast<std::uint16_t>(3500 + 7 * l1),
            static_cast<std::uint16_t>(3500 + 7 * l2), 1};
}

SimPacket SimHeadset::BatteryAlarm()
{
    SimPacket p{2, static_cast<std::uint32_t>(NowTicks), kAlmBattery, 0, {}};
    const auto words = BatteryWords();
    // The top bit marks an alarm with words, and the low bits hold the count, which is five here.
    p.Id = static_cast<std::uint8_t>(0x80 | words.size());
    for (auto w : words)
        PutU16(p.Payload, w);
    return p;
}

bool SimHeadset::Answer(const SimCommand& cmd, bool slave, std::vector<SimPacket>& out)
{
    const Bytes& pl = cmd.Payload;
    const std::uint8_t code = pl[0], tag = pl[1];
    const std::size_t len = pl.size();
    // Bytes past the end read as zero, so short commands act as queries with zero parameters; w
    // reads a 16-bit value low byte first.
    auto b = [&](std::size_t i) -> int { return i < len ? pl[i] : 0; };
    auto w = [&](std::size_t i) -> int { return b(i) | (b(i + 1) << 8); };
    SimPacket r = Response(slave, code, tag);
    // Error 0xF0 plus the offset of the bad parameter; for example, a bad byte 2 gives 0xF2.
    auto bad = [&](int at) {
        out.push_back(ErrorResponse(slave, static_cast<std::uint8_t>(0xF0 + at), cmd));
        return true;
    };
    // Code 0x80 refuses a command that the current state does not allow.
    auto wrongMode = [&]() {
        out.push_back(ErrorResponse(slave, 0x80, cmd));
        return true;
    };
    auto done = [&]() {
        out.push_back(std::move(r));
        return true;
    };
    auto& p = r.Payload;

    // The slave answers only the codes listed here; any other code from it comes back bare,
    // without a payload.
    if (slave) {
        switch (code) {
        case 0x21: case 0x12: case 0x13: case 0x1E: case 0x32: case 0x90: case 0xA6: case 0xAC: case 0xDA: case 0xEB:
        case 0xEC:
            break;
        default:
            return done(); // the slave knows no such command: it answers with the bare code
        }
    }

    switch (code) {
    case 0x02: // supply voltage, mV
        // The reading varies with Battery1 by up to 30 mV, in 5 mV steps.
        PutU16(p, static_cast<std::uint16_t>(3280 + (Battery1 % 7) * 5));
        return done();
    case 0x12:
        PutText(p, slave ? "QRX-S 2.07" : "QRX-M 4.21");
        return done();
    case 0x13:
        // There is one byte per slot for four ADC chips; slots beyond the model's chip count read
        // zero.
        for (int i = 0; i < 4; ++i)
            p.push_back(i < ModelRow.AdcChips ? 0x12 : 0);
        return done();
    case 0x18: {
        // A value of 2 starts memory recording, 1 stops it and 0 only queries.
        const int v = b(2);
        if (v == 2) {
            // Recording needs memory power, which is switched by command 0xCE.
            if (!MemoryPower)
                return wrongMode();
            if (!MemoryRecording) {
                // The file number advances on each start, even if the card refuses it.
                ++MemoryFile;
                if (MemoryCard.Start(ClockAt(NowTicks), NowTicks, MemoryConfigRecord())) {
                    // The recording opens with the headset clock, as an "RTC" answer.
                    const SimBlockTime c = ClockAt(NowTicks);
                    SimPacket clock{1, static_cast<std::uint32_t>(NowTicks), 0x30, 0, Bytes(c.begin(), c.end())};
                    // It is padded with zeros to the 13 bytes of an 0x30 answer.
                    clock.Payload.resize(13, 0);
                    MemoryCard.Store({clock});
                }
            }
            MemoryRecording = true;
        } else if (v == 1) {
            MemoryRecording = false;
            MemoryCard.Stop();
        } else if (v != 0) {
            return bad(2);
        }
        // The reply is five words: the recording flag, two fixed values, zero and the current file
        // number.
        for (int x : {MemoryRecording ? 1 : 0, 12, 3, 0, MemoryFile})
            PutU16(p, static_cast<std::uint16_t>(x));
        return done();
    }
    case 0x1D:
        PutText(p, ModelRow.DeviceString);
        return done();
    case 0x1E:
        PutU16(p, static_cast<std::uint16_t>(Leds));
        return done();
    case 0x21: {
        // Values 2 and 1 start and stop acquisition; 0 only reports.
        const int v = b(2);
        if (v == 2 || v == 1) {
            if (slave)
                return wrongMode(); // acquisition is the master's to switch
            // StartAcquisition and StopAcquisition each queue one state alarm, and only when the
            // state really changes. Outbox growing past this count shows that one was raised.
            const std::size_t queued = Outbox.size();
            if (v == 2 && !Running)
                StartAcquisition();
            else if (v == 1 && Running)
                StopAcquisition();
            p.push_back(Running ? 1 : 0);
            p.push_back(static_cast<std::uint8_t>(FilterCode));
            PutU16(p, static_cast<std::uint16_t>(Rate));
            out.push_back(std::move(r));
            // The answer goes ahead of the state-change alarm the switch raised.
            if (Outbox.size() > queued) {
                out.push_back(std::move(Outbox.back()));
                Outbox.pop_back();
            }
            return true;
        }
        if (v != 0)
            return bad(2);
        p.push_back(Running ? 1 : 0);
        p.push_back(static_cast<std::uint8_t>(FilterCode));
        PutU16(p, static_cast<std::uint16_t>(Rate));
        return done();
    }
    case 0x28:
        // The long form sets the serial; any shorter payload only reads it.
        if (len >= 8) {
            if (b(2) != kCmdGuardByte || b(3) != kCmdGuardByte)
                return bad(b(2) != kCmdGuardByte ? 2 : 3);
            // Bytes 4 to 7 form the serial low word first; for example, 34 12 78 56 gives
            // 0x56781234.
            SerialNumber = static_cast<std::uint32_t>(w(4)) | (static_cast<std::uint32_t>(w(6)) << 16);
        }
        PutU32(p, SerialNumber);
        return done();
    case 0x2F: {
        int page;
        // The write form carries a marker, a guard and 16 data bytes. The marker's high nibble
        // must match, and its low nibble selects a page from 0 to 7.
        if (len >= 20) {
            const int marker = b(2);
            if ((marker & 0xF0) != kCalPageMarkerHigh || (marker & 0x0F) > 7)
                return bad(2);
            if (b(3) != kCmdGuardByte)
                return bad(3);
            page = marker & 0x0F;
            std::copy(pl.begin() + 4, pl.begin() + 20, Memory.begin() + 16 * page);
            // Impedance factors are derived from the calibration image, so they are reread after
            // every page write.
            Signal.SetImpedanceFactors(MemorySensorImpedanceFactor(Memory), MemoryCmfImpedanceFactor(Memory));
        } else if (len == 4) {
            // The read form is exactly code, tag, page and one more byte.
            page = b(2);
            if (page > 7)
                return bad(2);
        } else {
            // Any other payload length is refused at offset 0.
            return bad(0);
        }
        p.push_back(static_cast<std::uint8_t>(page));
        p.push_back(8); // words that follow
        p.insert(p.end(), Memory.begin() + 16 * page, Memory.begin() + 16 * page + 16);
        return done();
    }
    case 0x30: {
        if (len >= 8) {
            // The fields are checked in byte order, so the first bad one sets the error offset.
            // The day is checked against the month and leap year before the year limit applies.
            const int mo = b(2), d = b(3), y = b(4), h = b(5), mi = b(6), s = b(7);
            if (mo < 1 || mo > 12)
                return bad(2);
            if (!ValidDate(2000 + y, mo, d))
                return bad(3);
            if (y > 98)
                return bad(4);
            if (h > 23)
                return bad(5);
            if (mi > 59)
                return bad(6);
            if (s > 59)
                return bad(7);
            const double wanted = static_cast<double>(DaysFromCivil(2000 + y, mo, d)) * 86400.0 + h * 3600 + mi * 60 + s;
            // Only whole seconds of the current time are taken off, so ClockAt(NowTicks) returns
            // exactly the wanted time. Example: at 12.7 s the base becomes wanted - 12, and
            // ClockAt floors wanted + 0.7 back to wanted.
            ClockBaseSeconds = wanted - std::floor(NowSeconds());
            ClockSetOn = {static_cast<std::uint8_t>(mo), static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(y),
                          static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(mi), static_cast<std::uint8_t>(s)};
        }
        const auto now = ClockAt(NowTicks);
        p.insert(p.end(), now.begin(), now.end());
        // The reply is the current clock, the signed calibration value, then the time last set.
        p.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(ClockCalValue)));
        p.insert(p.end(), ClockSetOn.begin(), ClockSetOn.end());
        return done();
    }
    case 0x31:
        // Setting the value needs a guard byte followed by a signed byte from -63 to 64.
        if (len >= 4) {
            if (b(2) != kCmdGuardByte)
                return bad(2);
            const int v = static_cast<std::int8_t>(b(3));
            if (v < -63 || v > 64)
                return bad(3);
            ClockCalValue = v;
            ClockCalSet = true;
        }
        p.push_back(ClockCalSet ? 1 : 0);
        p.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(ClockCalValue)));
        return done();
    case 0x32:
        // The low 32 bits of the tick counter.
        PutU32(p, static_cast<std::uint32_t>(NowTicks));
        return done();
    case 0x41: {
        const int v = b(2);
        // A value of 0 queries, and 1 to 3 set the reset state. State 3 makes AddData send flat
        // zero samples.
        if (v > 3)
            return bad(2);
        if (v != 0)
            AnalogReset = v;
        PutU16(p, static_cast<std::uint16_t>(AnalogReset));
        return done();
    }
    case 0x90:
        PutU16(p, 0);
        return done();
    case 0x91: // self test: passed
        PutU16(p, 0);
        return done();
    case 0xA3: {
        const int v = b(2);
        // Turning analog power off also makes AddData send flat zero samples.
        if (v == 2 || v == 1)
            AnalogPower = v == 2;
        else if (v != 0)
            return bad(2);
        p.push_back(AnalogPower ? 1 : 0);
        return done();
    }
    case 0xA5:
        // The lengths 4, 6, 8 and 12 add the rate, the filter, the recording type and the 24-bit
        // channel list in turn. Fields that are not sent keep their current values.
        if (len > 2) {
            if (len != 4 && len != 6 && len != 8 && len != 12)
                return bad(0);
            if (Running)
                return wrongMode();
            const int rate = w(2);
            // All fields are validated together before any is stored, so a refused command changes
            // nothing.
            const int filter = len >= 6 ? w(4) : FilterCode;
            const int recType = len >= 8 ? static_cast<std::int16_t>(w(6)) : RecType;
            const std::uint32_t list =
                len >= 12 ? ((static_cast<std::uint32_t>(w(8)) | (static_cast<std::uint32_t>(w(10)) << 16)) & 0xFFFFFF)
                          : ChanList;
            int badAt = 0;
            if (!DaqConfigOk(rate, recType, list, badAt))
                return bad(badAt);
            Rate = rate;
            FilterCode = filter;
            RecType = recType;
            ChanList = list;
        }
        // The reply is five words: rate, filter, type, then the low and high words of the channel
        // list.
        for (int x : {Rate, FilterCode, RecType, static_cast<int>(ChanList & 0xFFFF), static_cast<int>(ChanList >> 16)})
            PutU16(p, static_cast<std::uint16_t>(x));
        return done();
    case 0xA6:
        p.push_back(0);
        p.push_back(static_cast<std::uint8_t>(FilterCode));
        // The low byte of the channel list is inverted; for example, 0x0F reads as 0xF0.
        p.push_back(static_cast<std::uint8_t>(~ChanList & 0xFF));
        p.push_back(0);
        p.push_back(0);
        return done();
    case 0xAC:
        // Only the master accepts a new rate; rate 0 stops accelerometer packets.
        if (len >= 4 && !slave) {
            const int v = w(2);
            if (v > 100)
                return bad(2);
            AccelRate = v;
            // Accelerometer counting restarts from sample 0 at the new rate.
            NextAccelSample = 0;
            AccelSeq = 0;
        }
        PutU16(p, static_cast<std::uint16_t>(AccelRate));
        return done();
    case 0xBA: {
        // The tick counter and the two raw battery values are followed by a full battery alarm.
        PutU32(p, static_cast<std::uint32_t>(NowTicks));
        const auto words = BatteryWords();
        PutU16(p, words[2]);
        PutU16(p, words[3]);
        out.push_back(std::move(r));
        out.push_back(BatteryAlarm());
        return true;
    }
    case 0xBD: {
        const int v = b(2);
        // A value of 1 powers off and 3 restarts after three seconds.
        if (v != 1 && v != 3)
            return bad(2);
        PutU16(p, static_cast<std::uint16_t>(v));
        out.push_back(std::move(r));
        out.push_back(SimPacket{2, static_cast<std::uint32_t>(NowTicks), kAlmShutDown, 0, {}});
        // The reply and shutdown alarm still go out: AdvanceTo flushes the queue once after power
        // is lost.
        Running = false;
        Powered = false; // goes quiet once these are out
        RebootAt = v == 3 ? NowTicks + 3 * kTicksPerSecond : 0;
        return true;
    }
    case 0xCB:
        // Sub-function 0 reports memory positions, and any other value reports a fixed geometry.
        if (b(2) == 0) {
            p.push_back(0);
            p.push_back(0x10); // time-out
            const bool card = MemoryCard.Enabled();
            const std::uint32_t first = 0x00002000u;
            // With the card enabled, positions are offsets into the card. Without it, the write
            // position advances by 64 per file.
            const std::uint32_t written = card ? first + MemoryCard.WritePosition()
                                               : 0x00012000u + 64u * static_cast<std::uint32_t>(MemoryFile);
            const std::uint32_t last = card ? first + MemoryCard.LastBlock() : 0x00011FFFu;
            for (std::uint32_t x : {written, first, last, 0x00EE0000u, 0x003B8000u})
                PutU32(p, x);
            PutU16(p, MemoryPower ? 1 : 0);
        } else {
            p.push_back(1);
            p.push_back(0x40); // sectors per cluster
            for (std::uint32_t x : {0x80FF8000u, 0x00002000u, 0x00004000u, 0x00005000u, 0x00000200u})
                PutU32(p, x);
            PutU16(p, 0);
        }
        return done();
    case 0xCD: {
        // Formatting needs the guard byte and is refused while recording.
        if (b(2) != kCmdGuardByte)
            return bad(2);
        if (MemoryRecording)
            return wrongMode();
        // The answer is held in Later for eight seconds; ProduceBlock restamps it with the tick of
        // the block it leaves in.
        MemoryFile = 0;
        if (MemoryCard.Enabled())
            MemoryCard.Format();
        PutU16(p, 0);
        // Erasing takes a while; the answer comes when it is done.
        Later.push_back({NowTicks + 8 * kTicksPerSecond, std::move(r)});
        return true;
    }
    case 0xCE: {
        const int v = b(2);
        if (v > 1)
            return bad(2);
        // Turning memory power off also ends the recording flag.
        MemoryPower = v == 1;
        if (!MemoryPower)
            MemoryRecording = false;
        p.push_back(MemoryPower ? 1 : 0);
        return done();
    }
    case 0xDA: {
        // Values 2 and 1 switch the impedance drive on and off; 0 only reports.
        const int v = b(2);
        if (v == 2 || v == 1)
            Signal.SetImpedanceDrive(v == 2);
        else if (v != 0)
            return bad(2);
        PutU16(p, Signal.ImpedanceDrive() ? 1 : 0);
        return done();
    }
    // Card-reader mode is refused while acquisition runs.
    case 0xDD:
        if (Running)
            return wrongMode();
        p.push_back(1);
        out.push_back(std::move(r));
        // The reply is already in out, so Handle queues it. AdvanceTo then sends it as the last
        // block before the link goes quiet.
        CardReader = true; // the memory is now a drive; the link stays quiet until power-on
        MemoryCard.Stop();
        MemoryRecording = false;
        MemoryCard.SetDriveMarker(true);
        return true;
    case 0xEB:
    case 0xEC:
        // Echo commands return every parameter byte after the code and tag unchanged.
        p.insert(p.end(), pl.begin() + 2, pl.end());
        return done();
    default:
        return done(); // unknown to the master as well: the bare code comes back
    }
}

// ---- acquisition -----------------------------------------------------------

void SimHeadset::StartAcquisition()
{
    // Sample and accelerometer times are counted from AcqStartTicks, so both restart at sample 0
    // with each start.
    Running = true;
    AcqStartTicks = NowTicks;
    NextSample = 0;
    EvokedOnsets.clear();
    PrevTrigger = 0;
    NextAccelSample = 0;
    DataSeq = 0;
    AccelSeq = 0;
    // The first battery alarm comes five seconds after start, and later ones follow
    // BatteryPeriodSeconds.
    NextBatteryTicks = NowTicks + 5 * kTicksPerSecond;
    SendAlarm(false, kAlmDaqChange, {1, static_cast<std::uint16_t>(Rate)});
}

void SimHeadset::StopAcquisition()
{
    Running = false;
    SendAlarm(false, kAlmDaqChange, {0, static_cast<std::uint16_t>(Rate)});
}

void SimHeadset::SetEvokedResponse(int code, std::vector<double> waveformUv, int lagSamples)
{
    // An empty waveform, or trigger code 0, disables the response, because AddEvoked never sees an
    // onset for code 0.
    EvokedCode = waveformUv.empty() ? 0 : std::clamp(code, 0, 255);
    EvokedWave = std::move(waveformUv);
    // Negative lags are clamped to zero.
    EvokedLag = std::max(0, lagSamples);
    EvokedOnsets.clear();
}

void SimHeadset::AddEvoked(std::uint64_t sample, std::uint8_t trigger)
{
    // An onset is the first sample of a run of EvokedCode. PrevTrigger follows every sample, so a
    // trigger held for many samples counts once.
    const bool onset = EvokedCode != 0 && trigger == EvokedCode && PrevTrigger != trigger;
    PrevTrigger = trigger;
    if (onset)
        EvokedOnsets.push_back(sample);
    if (EvokedOnsets.empty())
        return;
    double add = 0.0;
    // Example: lag 13 with a 180-sample wave and an onset at 1000 adds wave[0] at 1013 and
    // wave[179] at 1192, and drops the onset at 1193.
    const std::uint64_t span = static_cast<std::uint64_t>(EvokedLag) + EvokedWave.size();
    std::erase_if(EvokedOnsets, [&](std::uint64_t at) { return sample - at >= span; });
    // Overlapping responses from several onsets add together.
    for (std::uint64_t at : EvokedOnsets) {
        const std::uint64_t since = sample - at;
        if (since >= static_cast<std::uint64_t>(EvokedLag))
            add += EvokedWave[static_cast<std::size_t>(since - static_cast<std::uint64_t>(EvokedLag))];
    }
    if (add == 0.0)
        return;
    // The sum is added to every present non-CMF channel, leaving the CMF channel clean.
    for (int i = 1; i <= 24; ++i) {
        const SimSignal::Channel& c = Signal.ChannelAt(i);
        if (c.Present && !c.Cmf)
            Uv[static_cast<std::size_t>(i - 1)] += add;
    }
}

std::uint8_t SimHeadset::TriggerAt(std::uint64_t sample) const
{
    // A fixed override wins over both pulse patterns.
    if (TriggerOverride >= 0)
        return static_cast<std::uint8_t>(TriggerOverride);
    if (PulseCode > 0) {
        // One pulse in each second, at an onset that varies from second to
        // second so that rhythms of the background do not lock to it.
        const std::uint64_t second = static_cast<std::uint64_t>(Rate);
        const std::uint64_t slot = sample / second;
        // A multiplicative hash of the second's index places the onset within the first 40% of
        // that second. At 300 S/s the onset lies in samples 0 to 119, and the pulse lasts 30
        // samples.
        const std::uint64_t onset = ((slot * 2654435761ULL) >> 7) % (second * 4 / 10);
        const std::uint64_t at = sample % second;
        return at >= onset && at < onset + second / 10 ? static_cast<std::uint8_t>(PulseCode) : std::uint8_t{0};
    }
    // A pulse of 0.1 s every 2 s, walking through the trigger lines.
    const std::uint64_t period = 2ULL * static_cast<std::uint64_t>(Rate);
    const std::uint64_t index = sample / period;
    if (sample % period < static_cast<std::uint64_t>(Rate) / 10)
        return static_cast<std::uint8_t>(1U << (index % static_cast<std::uint64_t>(ModelRow.TriggerLines)));
    return 0;
}

SimPacket SimHeadset::DataPacket(std::uint32_t ticks, const std::array<std::int16_t, 24>& counts, std::uint8_t trigger)
{
    SimPacket p;
    p.Ticks = ticks;
    // Selected channels are written in ascending order, and writing stops once the mode's capacity
    // is reached.
    auto put = [&](std::uint32_t mask, int capacity) {
        int n = 0;
        for (int i = 0; i < 24 && n < capacity; ++i)
            if ((mask >> i) & 1U) {
                PutU16(p.Payload, static_cast<std::uint16_t>(counts[static_cast<std::size_t>(i)]));
                ++n;
            }
    };
    const int mode = RecType;
    // Fixed layouts carry the data sequence number in Code and the trigger in Id.
    if (mode == 0 || mode == 7) {
        p.Code = DataSeq;
        p.Id = trigger;
        // Mode 0 on a model with more than seven channels sends all 24 channels as type 3.
        // Otherwise the packet is type 17 with the first seven channels.
        if (ModelRow.Channels > 7 && mode == 0) {
            p.Type = 3;
            for (int i = 0; i < 24; ++i)
                PutU16(p.Payload, static_cast<std::uint16_t>(counts[static_cast<std::size_t>(i)]));
        } else {
            p.Type = 17;
            for (int i = 0; i < 7; ++i)
                PutU16(p.Payload, static_cast<std::uint16_t>(counts[static_cast<std::size_t>(i)]));
        }
        return p;
    }
    // Extended layouts are type 4 with the mode in Code; the channel list and status come before
    // the samples.
    p.Type = 4;
    p.Code = static_cast<std::uint8_t>(mode);
    // Status bits flag channels whose electrode contact is poor (above 5 MOhm).
    std::uint32_t status = 0;
    // Only selected channels can be flagged.
    for (int i = 0; i < 24; ++i)
        if (((ChanList >> i) & 1U) && Signal.SensorImpedance(i + 1) > 5.0)
            status |= 1U << i;
    auto& pl = p.Payload;
    switch (mode) {
    case 1:
        // Example for mode 2 with list 0x0005: the list word, then sequence and trigger, then
        // counts of channels 1 and 3.
        p.Id = static_cast<std::uint8_t>(ChanList);
        pl = {DataSeq, trigger};
        break;
    case 2:
        PutU16(pl, static_cast<std::uint16_t>(ChanList));
        pl.push_back(DataSeq);
        pl.push_back(trigger);
        break;
    // Mode 3 spreads the list over three bytes: the high byte in Id, then the middle and low
    // bytes.
    case 3:
        p.Id = static_cast<std::uint8_t>(ChanList >> 16);
        pl = {static_cast<std::uint8_t>(ChanList >> 8), static_cast<std::uint8_t>(ChanList), DataSeq, trigger};
        break;
    case 4:
        pl = {static_cast<std::uint8_t>(ChanList), static_cast<std::uint8_t>(status), DataSeq, trigger};
        break;
    case 5:
        PutU16(pl, static_cast<std::uint16_t>(ChanList));
        PutU16(pl, static_cast<std::uint16_t>(status));
        pl.push_back(DataSeq);
        pl.push_back(trigger);
        break;
    default: // 6
        pl = {static_cast<std::uint8_t>(ChanList >> 16), static_cast<std::uint8_t>(ChanList >> 8),
              static_cast<std::uint8_t>(ChanList), static_cast<std::uint8_t>(status >> 16),
              static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status), DataSeq, trigger};
        break;
    }
    put(ChanList, ModeCapacity(mode));
    return p;
}

void SimHeadset::AddData(std::uint64_t blockTicks, std::vector<SimPacket>& packets)
{
    // Integer tick times keep sample k tied to the acquisition start without accumulating drift.
    // Every sample due by the block's end is produced, which at 300 S/s is six per 20 ms.
    auto sampleTicks = [&](std::uint64_t k) { return AcqStartTicks + k * kTicksPerSecond / static_cast<std::uint64_t>(Rate); };
    while (sampleTicks(NextSample) <= blockTicks) {
        const std::uint64_t k = NextSample++;
        Signal.Sample(static_cast<double>(k) / Rate, Uv);
        const std::uint8_t trigger = TriggerAt(k);
        AddEvoked(k, trigger);
        // Flat samples still run the signal and evoked state, so the waveform continues where it
        // left off once inputs return.
        const bool flat = AnalogReset == 3 || !AnalogPower; // inputs held or unpowered
        for (int i = 0; i < 24; ++i)
            Last[static_cast<std::size_t>(i)] = flat ? 0 : ToCounts(i + 1, Uv[static_cast<std::size_t>(i)]);
        SimPacket p = DataPacket(static_cast<std::uint32_t>(sampleTicks(k)), Last, trigger);
        // The sequence advances even for dropped packets, so receivers see a gap.
        ++DataSeq;
        bool drop = Options.Faults.DropPacket > 0 && FaultRandom.Uniform() < Options.Faults.DropPacket;
        // A queued one-shot drop is used up by the first sample produced after it is queued.
        auto once = std::find(OneShot.begin(), OneShot.end(), SimFault::DropPacket);
        if (once != OneShot.end()) {
            OneShot.erase(once);
            drop = true;
        }
        if (!drop)
            packets.push_back(std::move(p));
    }
    if (AccelRate <= 0)
        return;
    auto accelTicks = [&](std::uint64_t j) { return AcqStartTicks + j * kTicksPerSecond / static_cast<std::uint64_t>(AccelRate); };
    // Accelerometer packets carry three samples, and one is sent only once its third sample is
    // due.
    while (accelTicks(NextAccelSample + 2) <= blockTicks) {
        const std::uint64_t j = NextAccelSample;
        NextAccelSample += 3;
        // The payload holds x, y and z for the first sample. For each later sample it holds a tick
        // offset from the first, then x, y and z.
        SimPacket p{4, static_cast<std::uint32_t>(accelTicks(j)), 20, AccelSeq++, {}};
        for (int s = 0; s < 3; ++s) {
            const double t = static_cast<double>(accelTicks(j + static_cast<std::uint64_t>(s)) - AcqStartTicks) / kTicksPerSecond;
            // At rest, facing forward: about 1 g on Z, slow sway on X and Y (1024 counts per g).
            const double x = 60.0 * std::sin(6.2831853 * 0.3 * t) + 4.0 * AccelRandom.Normal();
            const double y = 40.0 * std::sin(6.2831853 * 0.2 * t + 1.0) + 4.0 * AccelRandom.Normal();
            const double z = 1024.0 + 4.0 * AccelRandom.Normal();
            if (s > 0)
                PutU16(p.Payload, static_cast<std::uint16_t>(accelTicks(j + static_cast<std::uint64_t>(s)) - accelTicks(j)));
            for (double v : {x, y, z})
                PutU16(p.Payload, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::nearbyint(v))));
        }
        packets.push_back(std::move(p));
    }
}

void SimHeadset::ProduceBlock(std::uint64_t blockTicks, Bytes& out)
{
    std::vector<SimPacket> packets;
    // Queued answers and alarms go first in the block, ahead of anything generated below.
    packets.swap(Outbox);
    for (auto it = Later.begin(); it != Later.end();) {
        if (it->Due <= blockTicks) {
            // Deferred answers are stamped with the delivering block's tick, not the tick at which
            // they were deferred.
            it->Packet.Ticks = static_cast<std::uint32_t>(blockTicks);
            packets.push_back(std::move(it->Packet));
            it = Later.erase(it);
        } else {
            ++it;
        }
    }
    if (Running) {
        if (Options.BatteryPeriodSeconds > 0 && blockTicks >= NextBatteryTicks) {
            NextBatteryTicks = blockTicks + static_cast<std::uint64_t>(Options.BatteryPeriodSeconds) * kTicksPerSecond;
            packets.push_back(BatteryAlarm());
        }
        // The chance per block is the rate scaled to the block length; at 6 per minute with 20 ms
        // blocks it is 6 × 0.02 / 60 = 0.002. Half the alarms are master button alarms, and half
        // are slave triggers carrying the current trigger.
        if (Options.AlarmsPerMinute > 0 &&
            FaultRandom.Uniform() < Options.AlarmsPerMinute * kBlockTicks / (60.0 * kTicksPerSecond)) {
            if (FaultRandom.Uniform() < 0.5)
                packets.push_back(SimPacket{2, static_cast<std::uint32_t>(blockTicks), kAlmButton, 1, {1}});
            else
                packets.push_back(SimPacket{6, static_cast<std::uint32_t>(blockTicks), kSlvAlmTrigger, 1, {TriggerAt(NextSample)}});
        }
        AddData(blockTicks, packets);
    }
    // The card stores the unsplit list, before block faults apply and even while silenced.
    if (MemoryRecording)
        MemoryCard.Store(packets);
    if (packets.empty())
        return;
    // The clock is read once, so every block cut from this list carries the same time.
    const bool silent = blockTicks < SilentUntil;
    const auto time = ClockAt(blockTicks);
    std::size_t first = 0;
    while (first < packets.size()) {
        // Cut at 90 packets or 530 bytes, whichever comes first.
        std::size_t last = first, bytes = kSimBlockHeader + 2;
        // Each block starts with kSimBlockHeader plus two bytes of overhead, and packets are added
        // while both limits hold.
        while (last < packets.size() && static_cast<int>(last - first) < kMaxPackets &&
               bytes + packets[last].Size() <= kMaxBlockBytes)
            bytes += packets[last++].Size();
        std::vector<SimPacket> part(std::make_move_iterator(packets.begin() + static_cast<std::ptrdiff_t>(first)),
                                    std::make_move_iterator(packets.begin() + static_cast<std::ptrdiff_t>(last)));
        first = last;
        // Sequence numbers are used up even by dropped or silenced blocks, so receivers see the
        // gap.
        const std::uint16_t seq = BlockSeq++;
        // A queued one-shot fault wins without a random draw. Otherwise a draw is made only when
        // the configured rate is positive.
        auto take = [&](SimFault f, double rate) {
            auto once = std::find(OneShot.begin(), OneShot.end(), f);
            if (once != OneShot.end()) {
                OneShot.erase(once);
                return true;
            }
            return rate > 0 && FaultRandom.Uniform() < rate;
        };
        // All four fault decisions are made for every block, in a fixed order, before the silence
        // check.
        const bool drop = take(SimFault::DropBlock, Options.Faults.DropBlock);
        const bool crc = take(SimFault::CrcError, Options.Faults.CrcError);
        const bool end = take(SimFault::BadEndMarker, Options.Faults.BadEndMarker);
        const bool garbage = take(SimFault::Garbage, Options.Faults.Garbage);
        if (silent || drop)
            continue;
        Bytes block = BuildBlock(seq, time, part);
        // Flipping bits in the stored CRC makes the block fail its check.
        if (crc)
            block[kSimBlockCrcOffset] ^= 0x5A;
        // Zeroing the last byte breaks the end marker.
        if (end)
            block.back() = 0x00;
        out.insert(out.end(), block.begin(), block.end());
        // Garbage is 1 to 40 random bytes placed after the block.
        if (garbage) {
            const int n = 1 + static_cast<int>(FaultRandom.NextU64() % 40);
            for (int i = 0; i < n; ++i) {
                auto g = static_cast<std::uint8_t>(FaultRandom.NextU64());
                out.push_back(g == 0x23 ? 0x24 : g); // never a sync pair
            }
        }
    }
}

void SimHeadset::AdvanceTo(std::uint64_t ticks, Bytes& out)
{
    // Time moves in whole blocks; a remainder shorter than a block waits in LastBlockTicks for the
    // next call.
    while (LastBlockTicks + kBlockTicks <= ticks) {
        LastBlockTicks += kBlockTicks;
        // NowTicks never moves backwards, even when a caller passed a later time before.
        NowTicks = std::max(NowTicks, LastBlockTicks);
        // A restart requested by command 0xBD with value 3 boots here once its three seconds have
        // passed.
        if (RebootAt != 0 && NowTicks >= RebootAt) {
            RebootAt = 0;
            Boot();
        }
        // A frame left half-received is dropped after a hold-off, as the firmware does.
        if (Parser.Pending() > 0 && NowTicks - LastRxTicks > kTicksPerSecond / 5) {
            // The parser holds a partial frame longer than a fifth of a second after the last
            // received bytes.
            Parser.DropPending();
            SendAlarm(false, kAlmHoldoffReset, {});
        }
        // While off or in card-reader mode, only packets queued before going quiet are sent. They
        // go in a single block with Running cleared, so no samples are added, and then both queues
        // are emptied.
        if (Powered && !CardReader) {
            ProduceBlock(LastBlockTicks, out);
        } else if (!Outbox.empty()) {
            // Last words before going quiet.
            Running = false;
            ProduceBlock(LastBlockTicks, out);
            Outbox.clear();
            Later.clear();
        }
    }
    // Brings NowTicks up to the requested time between block boundaries, so replies made before
    // the next block carry it.
    NowTicks = std::max(NowTicks, ticks);
}

} // namespace qrx::sim
