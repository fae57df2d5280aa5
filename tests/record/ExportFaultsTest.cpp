// Exports checked where they used to go wrong: the EDF+ timeline (onsets from
// the first sample, one annotation per trigger pulse, every sample kept, link
// gaps filled and marked), a full disk during every kind of output, a CSV
// recording converted back to binary, and files that are not recordings.
#include "model/K_Defpar.h"
#include "platform/DelphiFormat.h"
#include "record/K_In_Outputs_Session.h"
#include "model/RecordFields.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>

#if __has_include(<edflib.h>)
#include <edflib.h>
// Set only when edflib.h is present, so the EDFlib calls below compile; the library itself is
// still loaded at run time with dlopen, and without the header every EDFlib test skips.
#define QRX_HAVE_EDFLIB_HEADER 1
#endif

using namespace qrx;

namespace {

// The open result is not checked: a missing file reads as an empty array, so the byte checks on
// EDF headers then fail instead of crashing.
QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// ASSERT_TRUE in a void helper returns only from this helper, not from the calling test. WriteOnly
// truncates, so the whole file is replaced by `bytes`.
void Write(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Stored counts of channel 1 for sample k: a ramp that tells every sample apart.
int Counts(int k) { return (k * 7) % 2000 - 1000; }

// What Record leaves behind: the binary file's name as the recorder reports it, and how many
// samples went into it.
struct Made {
    QString Binary;
    int Samples = 0;
};

// A 7-channel recording at `rate`: packet times from `firstTicks` on, with
// `gapLength` samples left out after sample `gapAt`, and the trigger given by `trigger(k)`.
Made Record(const QTemporaryDir& dir, const QString& name, int rate, int samples, std::uint32_t firstTicks, int gapAt,
            int gapLength, const std::function<std::uint8_t(int)>& trigger, double start = 45000.25)
{
    // The recorder works on a copy of the defaults with the 7-channel headset loaded, so the
    // recording's header and channel count follow that model.
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx7);
    TWrThread writer;
    TBinaryRecorder rec(dp, writer);
    TBinaryHeaderSource src;
    src.Model = HeadsetModel::Qrx7;
    src.SampleRate = std::uint16_t(rate);
    src.StartDateTime = start;
    rec.Sample = TSampleFrame{};
    EXPECT_TRUE(rec.StartBinaryRecording(dir.filePath(name + "_raw.csv"), src));
    // Packet-time ticks per sample: 1800 / 300 = 6 at 300 S/s and 1800 / 600 = 3 at 600 S/s.
    const int ticks = 1800 / rate;
    for (int k = 0; k < samples; ++k) {
        TSampleFrame& s = rec.Sample;
        for (int c = 0; c < MaxSensors; ++c)
            s.Values[std::size_t(c)] = c < 6 ? float(Counts(k + c) * 0.3) : 0.0f;
        s.Trigger = trigger(k);
        // Samples from `gapAt` on move `gapLength` slots later. Example: rate 300, gap 150 after
        // sample 300 gives sample 300 slot 450, packet time 4000 + 450 × 6 = 6700.
        const int slot = gapAt >= 0 && k >= gapAt ? k + gapLength : k;
        s.PacketTime = firstTicks + std::uint32_t(slot * ticks);
        s.AdcSequence = std::uint8_t(slot); // a link gap skips sequence numbers as it skips time
        rec.WriteBinarySample();
    }
    rec.StopBinaryRecording();
    // The writer thread must have closed the file before its name is handed back and read by an
    // export.
    EXPECT_TRUE(writer.WaitClosed(5000));
    writer.Terminate();
    return {rec.BinaryFileName, samples};
}

// A session that exports one binary file with the given formats.
struct Exporter {
    // Outputs go to LogFolder, so pointing it at the temporary directory keeps every export file
    // inside it.
    explicit Exporter(const QTemporaryDir& dir)
    {
        SetDefaultParameters(dp);
        session.Settings.LogFolder = dir.path();
    }
    // The four flags pick raw CSV, filtered CSV, raw EDF and filtered EDF, in that order.
    // `recordDuration` is the EDF data record length in seconds: 0.5 s at 300 S/s gives records of
    // 150 samples.
    bool Export(const QString& binary, std::array<bool, 4> formats, double recordDuration = 0.5)
    {
        session.Settings.FormatChecked = formats;
        session.Settings.RecordDuration = recordDuration;
        // Export names are derived from the binary file name before the recorder is pointed at
        // that file.
        session.MakeExportNames(binary);
        rec.BinaryFileName = binary;
        player.PlaybackKind = 1;
        return session.ExportBinaryFile();
    }
    // Members are built in declaration order and each later one takes references to earlier ones
    // (recorder to parameters and writer, player to recorder, session to all of them), so
    // reordering them would pass references to objects not yet constructed.
    TDefPar dp;
    TWrThread writer;
    TBinaryRecorder rec{dp, writer};
    TBinaryPlayer player{rec};
    TTriggerLines triggers;
    TFilters filters;
    TCoreExportChain chain{filters, nullptr, dp};
    TOutputSession session{dp, rec, player, writer, triggers, chain};
};

// One EDF+ annotation converted to seconds.
struct Annotation {
    double onset;    // seconds from the file's first sample
    double duration; // seconds, -1 when none
    std::string text;
};

// An EDF+ file as EDFlib (Debian's libedf1, an independent reader) reads it.
struct EdfRead {
    // True only once EDFlib has opened the file; on failure `error` holds EDFlib's error code and
    // every other field stays empty.
    bool opened = false;
    int error = 0;
    int fileType = -1;
    long long records = 0;
    std::vector<Annotation> annotations;
    // Digital samples of the first signal and of the trigger signal, one entry per sample in the
    // file.
    std::vector<int> channel1, trigger;
    // Per signal (the annotation signal aside): digital min, max, physical min, max.
    std::vector<std::array<double, 4>> ranges;
};

// The handle is static, so the library is loaded once, kept for the whole run and never closed.
bool HaveEdfLib()
{
#ifdef QRX_HAVE_EDFLIB_HEADER
    static void* lib = dlopen("libedf.so.1", RTLD_NOW);
    return lib != nullptr;
#else
    return false;
#endif
}

// Every EDFlib function is resolved with dlsym, so the test binary never links against libedf and
// still runs when the library is absent. The returned EdfRead then has `opened` false.
EdfRead ReadEdf(const QString& name, int triggerSignal)
{
    EdfRead out;
#ifdef QRX_HAVE_EDFLIB_HEADER
    void* lib = dlopen("libedf.so.1", RTLD_NOW);
    if (!lib)
        return out;
    auto open = (decltype(&edfopen_file_readonly))dlsym(lib, "edfopen_file_readonly");
    auto annot = (decltype(&edf_get_annotation))dlsym(lib, "edf_get_annotation");
    auto read = (decltype(&edfread_digital_samples))dlsym(lib, "edfread_digital_samples");
    auto close = (decltype(&edfclose_file))dlsym(lib, "edfclose_file");
    // edf_hdr_struct is created zeroed on the heap with make_unique.
    auto hdr = std::make_unique<edf_hdr_struct>();
    // EDFLIB_READ_ALL_ANNOTATIONS makes EDFlib collect every annotation in the file, not only
    // those in the first record. When opening fails, EDFlib reports its error code in the filetype
    // field.
    if (open(name.toLocal8Bit().constData(), hdr.get(), EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
        out.error = hdr->filetype;
        dlclose(lib);
        return out;
    }
    out.opened = true;
    out.fileType = hdr->filetype;
    out.records = hdr->datarecords_in_file;
    for (int i = 0; i < hdr->edfsignals; ++i)
        out.ranges.push_back({double(hdr->signalparam[i].dig_min), double(hdr->signalparam[i].dig_max),
                              hdr->signalparam[i].phys_min, hdr->signalparam[i].phys_max});
    for (long long i = 0; i < hdr->annotations_in_file; ++i) {
        edf_annotation_struct a{};
        // Onsets and durations come in units of EDFLIB_TIME_DIMENSION and are turned into seconds.
        // A negative duration means the annotation has none and is kept as -1.
        if (annot(hdr->handle, int(i), &a) == 0)
            out.annotations.push_back({double(a.onset) / EDFLIB_TIME_DIMENSION,
                                       a.duration_l < 0 ? -1.0 : double(a.duration_l) / EDFLIB_TIME_DIMENSION,
                                       a.annotation});
    }
    // Both buffers are sized from signal 0's sample count, so the trigger signal is read on the
    // assumption that it has as many samples as channel 1.
    const long long n = hdr->signalparam[0].smp_in_file;
    out.channel1.resize(std::size_t(n));
    out.trigger.resize(std::size_t(n));
    read(hdr->handle, 0, int(n), out.channel1.data());
    read(hdr->handle, triggerSignal, int(n), out.trigger.data());
    close(hdr->handle);
    dlclose(lib);
#else
    (void)name;
    (void)triggerSignal;
#endif
    return out;
}

// TriggerDelay after SetupTriggerTiming(-1, rate) is the shift, in samples, that the tests add to
// a pulse's recorded position to predict where it shows up in the export.
int TriggerAlignment(int rate)
{
    TTriggerLines timing;
    timing.SetupTriggerTiming(-1, rate);
    return timing.TriggerDelay;
}

} // namespace

TEST(EdfTimeline, EverySampleAtItsTimeWithOneAnnotationPerPulseAndTheGapsMarked)
{
    if (!HaveEdfLib())
        GTEST_SKIP() << "EDFlib (libedf1) is not installed";
    // Packet times that do not start at 0, a link gap, 0.1 s pulses before and
    // after it, and a length that is no whole number of data records.
    const struct Case {
        // A gap starts after sample `gapAt` and skips `gapLength` samples; `pulses` lists the
        // first sample of each pulse.
        int rate, samples, gapAt, gapLength;
        std::vector<int> pulses;
    } cases[] = {
        {300, 1007, 300, 150, {150, 600}},
        {600, 2007, 600, 300, {300, 1200}},
        {300, 40, -1, 0, {}}, // shorter than one data record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.samples);
        QTemporaryDir dir;
        // Pulses last 0.1 s: 30 samples at 300 S/s and 60 at 600 S/s.
        const int pulseLength = c.rate / 10;
        auto trigger = [&](int k) -> std::uint8_t {
            for (int p : c.pulses)
                if (k >= p && k < p + pulseLength)
                    return 5;
            return 0;
        };
        // Packet times start at 4000 ticks, not 0, so onsets must be counted from the first sample
        // rather than from tick zero.
        const Made m = Record(dir, "t", c.rate, c.samples, 4000, c.gapAt, c.gapLength, trigger);
        Exporter x(dir);
        // Only the raw EDF+ is requested. On failure the collected export failures are printed.
        ASSERT_TRUE(x.Export(m.Binary, {false, false, true, false}))
            << x.session.ExportFailures.join('\n').toStdString();
        EXPECT_TRUE(x.session.ExportFailures.isEmpty());
        EXPECT_FALSE(x.rec.ErrorLogList.join(' ').contains("could not be written"));

        // With 0.5 s records a record holds rate / 2 samples. The file holds the recorded samples
        // plus the filled gap, rounded up to whole records. Example: 1007 + 150 = 1157 at 150 per
        // record gives (1157 + 149) / 150 = 8 records. The 40-sample case gives 1.
        const int spr = c.rate / 2, fill = c.gapAt >= 0 ? c.gapLength : 0;
        const int inFile = c.samples + fill;
        const int records = (inFile + spr - 1) / spr;
        const QString edf = dir.filePath("t_raw.edf");
        const QByteArray bytes = ReadAll(edf);
        // Bytes 236 to 243 of an EDF header hold the number of data records as ASCII, checked here
        // directly as well as through EDFlib.
        EXPECT_EQ(QString::fromLatin1(bytes.mid(236, 8)).trimmed().toInt(), records) << "header count";
        // Signal 7 is the trigger, right after the seven sensor signals.
        const EdfRead e = ReadEdf(edf, 7);
        ASSERT_TRUE(e.opened) << "EDFlib refused the file, error " << e.error;
        EXPECT_EQ(e.fileType, EDFLIB_FILETYPE_EDFPLUS);
        EXPECT_EQ(e.records, records);

        // Channel 1 sample by sample: the samples, the held value across the
        // gap, the samples after it at their true time, the held last value.
        ASSERT_EQ(int(e.channel1.size()), records * spr);
        int faults = 0;
        // Maps each EDF position i to the recorded sample expected there: before the gap i itself,
        // inside the gap the last sample before it, after the gap i - fill, and past the end the
        // last sample. Example at 300 S/s: i = 400 maps to 299, i = 500 to 350, and i = 1180 to
        // 1130, clamped to 1006.
        for (int i = 0; i < records * spr; ++i) {
            int k = i;
            if (c.gapAt >= 0 && i >= c.gapAt)
                k = i < c.gapAt + fill ? c.gapAt - 1 : i - fill;
            k = std::min(k, c.samples - 1);
            faults += std::abs(e.channel1[std::size_t(i)] - Counts(k)) > 1; // counts are truncated
        }
        EXPECT_EQ(faults, 0);

        const int align = TriggerAlignment(c.rate);
        std::vector<Annotation> pulses, missing, ends;
        for (const Annotation& a : e.annotations) {
            // No annotation may start at or after the end of the last data record, records × 0.5
            // s.
            EXPECT_LT(a.onset, records * 0.5) << a.text << " lies outside the data";
            (a.text == "5" ? pulses : a.text == "Data missing" ? missing : a.text == "Recording ends" ? ends : pulses)
                .push_back(a);
        }
        ASSERT_EQ(pulses.size(), c.pulses.size());
        for (std::size_t p = 0; p < c.pulses.size(); ++p) {
            // Expected position of a pulse: its recorded sample plus the trigger delay, plus the
            // fill when it comes after the gap. Example: pulse 600 at 300 S/s lies at 600 + delay
            // + 150.
            const int at = c.pulses[p] + align + (c.gapAt >= 0 && c.pulses[p] >= c.gapAt ? fill : 0);
            EXPECT_NEAR(pulses[p].onset, double(at) / c.rate, 1e-4) << p;
            EXPECT_NEAR(pulses[p].duration, 0.1, 1e-4) << p;
            // The trigger signal must rise exactly at that sample, with a zero just before it, so
            // the annotation and the stored signal agree.
            EXPECT_EQ(e.trigger[std::size_t(at)], 5) << p;
            EXPECT_EQ(e.trigger[std::size_t(at - 1)], 0) << p;
        }
        if (c.gapAt >= 0) {
            ASSERT_EQ(missing.size(), 1u);
            // The gap is marked where it starts and lasts as long as the fill: 300 / 300 = 1.0 s
            // and 150 / 300 = 0.5 s at 300 S/s.
            EXPECT_NEAR(missing[0].onset, double(c.gapAt) / c.rate, 1e-4);
            EXPECT_NEAR(missing[0].duration, double(fill) / c.rate, 1e-4);
        } else {
            EXPECT_TRUE(missing.empty());
        }
        ASSERT_EQ(ends.size(), 1u);
        // "Recording ends" sits after the last real sample and spans the padded tail. Example:
        // 1157 / 300 ≈ 3.857 s, lasting (1200 − 1157) / 300 ≈ 0.143 s.
        EXPECT_NEAR(ends[0].onset, double(inFile) / c.rate, 1e-4);
        EXPECT_NEAR(ends[0].duration, double(records * spr - inFile) / c.rate, 1e-4);
    }
}

TEST(EdfTimeline, PulsesOnEverySecondSampleAreAllAnnotated)
{
    if (!HaveEdfLib())
        GTEST_SKIP() << "EDFlib (libedf1) is not installed";
    // 600 pulses in two seconds at 600 S/s and 0.1 s records: far more than
    // a data signal's worth of annotation bytes per record.
    QTemporaryDir dir;
    // A trigger of 7 on every odd sample, and no gap.
    const Made m = Record(dir, "p", 600, 1200, 0, -1, 0, [](int k) { return std::uint8_t(k % 2 ? 7 : 0); });
    Exporter x(dir);
    // Records of 0.1 s hold 60 samples at 600 S/s, so 1200 samples give the 20 records checked
    // below, in both the raw and the filtered file.
    ASSERT_TRUE(x.Export(m.Binary, {false, false, true, true}, 0.1))
        << x.session.ExportFailures.join('\n').toStdString();
    EXPECT_FALSE(x.rec.ErrorLogList.join(' ').contains("could not be written")) << x.rec.ErrorLogList.join('\n').toStdString();
    // The last pulses are still in the trigger's alignment delay when the file ends.
    const int pulses = (1200 - TriggerAlignment(600)) / 2;
    for (const char* name : {"p_raw.edf", "p_filtered.edf"}) {
        const EdfRead e = ReadEdf(dir.filePath(name), 7);
        ASSERT_TRUE(e.opened) << name;
        EXPECT_EQ(e.records, 20);
        EXPECT_EQ(std::count_if(e.annotations.begin(), e.annotations.end(), [](const Annotation& a) { return a.text == "7"; }),
                  pulses)
            << name;
    }
}

TEST(EdfTimeline, ATimeJumpTooLongToFillIsMarkedAndNeverBlowsTheFileUp)
{
    // Half an hour between two samples (a clock that jumped): filling it would
    // write 540000 samples for 600 recorded.
    QTemporaryDir dir;
    // A gap of 300 × 1800 = 540000 samples, which is 1800 s at 300 S/s.
    const Made m = Record(dir, "j", 300, 600, 0, 300, 300 * 1800, [](int) { return std::uint8_t(0); });
    Exporter x(dir);
    // The file's bytes are read directly here, not through EDFlib, so this test runs without the
    // library.
    ASSERT_TRUE(x.Export(m.Binary, {false, false, true, false})) << x.session.ExportFailures.join('\n').toStdString();
    const QByteArray b = ReadAll(dir.filePath("j_raw.edf"));
    // 600 samples in records of 150 give 4 records: the jump is not filled.
    EXPECT_EQ(QString::fromLatin1(b.mid(236, 8)).trimmed().toInt(), 4);
    EXPECT_LT(b.size(), 64 * 1024);
    // In an EDF+ annotation list, 0x15 separates onset from duration and 0x14 ends each field, so
    // this finds a "Data missing" annotation lasting 1800 s.
    EXPECT_TRUE(b.contains("\x15" "1800.0000\x14" "Data missing\x14"));
    EXPECT_TRUE(x.rec.ErrorLogList.join(' ').contains("too long to fill")) << x.rec.ErrorLogList.join('\n').toStdString();
}

// Flips bits of the time stamp of the `index`-th data record of a .qrx file.
void DamageTimeStamp(const QString& binary, int index, std::uint32_t mask)
{
    // The file is walked in 64-byte steps, and only records whose first byte is 0x03 are counted
    // toward `index`.
    QByteArray b = ReadAll(binary);
    int seen = 0;
    for (qsizetype at = 0; at + 64 <= b.size(); at += 64) {
        // `seen` only advances on counted records, so `index` counts those records alone.
        if (std::uint8_t(b[at]) != 0x03 || seen++ != index)
            continue;
        for (int i = 0; i < 4; ++i)
            b[at + 4 + i] = char(std::uint8_t(b[at + 4 + i]) ^ std::uint8_t(mask >> (8 * i)));
        // The whole file is rewritten with the one damaged stamp, and the scan stops.
        Write(binary, b);
        return;
    }
    // Reached only when the file has fewer counted records than `index`.
    ADD_FAILURE() << "no data record " << index;
}

TEST(EdfTimeline, ADamagedTimeStampKeepsTheTimelineAndIsReported)
{
    if (!HaveEdfLib())
        GTEST_SKIP() << "EDFlib (libedf1) is not installed";
    // Sample 500 sits at 4000 + 500 x 6 = 7000 ticks: one bit set far up, one
    // bit cleared (a step back), and a wrong stamp right at the start.
    for (const auto& [index, mask] : {std::pair{500, 1u << 20}, {500, 1u << 12}, {1, 1u << 25}}) {
        SCOPED_TRACE(mask);
        QTemporaryDir dir;
        // Each case starts from a fresh recording without gaps, so the only fault is the flipped
        // stamp.
        const Made m = Record(dir, "d", 300, 1007, 4000, -1, 0, [](int) { return std::uint8_t(0); });
        DamageTimeStamp(m.Binary, index, mask);
        Exporter x(dir);
        ASSERT_TRUE(x.Export(m.Binary, {false, false, true, false})) << x.session.ExportFailures.join('\n').toStdString();
        const EdfRead e = ReadEdf(dir.filePath("d_raw.edf"), 7);
        ASSERT_TRUE(e.opened);
        // ceil(1007 / 150) = 7: a damaged stamp must not be taken as a gap and stretch the
        // timeline.
        EXPECT_EQ(e.records, 7); // 1007 samples in records of 150, nothing stretched
        for (const Annotation& a : e.annotations)
            EXPECT_NE(a.text, "Data missing") << a.onset;
        int faults = 0;
        for (int k = 0; k < 1007; ++k)
            faults += std::abs(e.channel1[std::size_t(k)] - Counts(k)) > 1;
        EXPECT_EQ(faults, 0);
        // Exactly one note, counting the single damaged stamp.
        ASSERT_EQ(x.session.ExportNotes.size(), 1);
        EXPECT_TRUE(x.session.ExportNotes[0].contains("1 damaged time stamps")) << x.session.ExportNotes[0].toStdString();
    }

    // A real gap (the sequence numbers skip with the time) is still filled and marked.
    QTemporaryDir dir;
    // Here the sequence numbers skip along with the time, so the export must treat it as a real
    // gap: 1157 samples in the file make 8 records.
    const Made m = Record(dir, "g", 300, 1007, 4000, 300, 150, [](int) { return std::uint8_t(0); });
    Exporter x(dir);
    ASSERT_TRUE(x.Export(m.Binary, {false, false, true, false}));
    const EdfRead e = ReadEdf(dir.filePath("g_raw.edf"), 7);
    EXPECT_EQ(e.records, 8);
    EXPECT_EQ(std::count_if(e.annotations.begin(), e.annotations.end(),
                            [](const Annotation& a) { return a.text == "Data missing"; }),
              1);
    // A genuine gap is marked in the file and gives no note.
    EXPECT_TRUE(x.session.ExportNotes.isEmpty());
}

TEST(EdfTimeline, DigitalAndPhysicalRangesAreTheFormatsOwn)
{
    if (!HaveEdfLib())
        GTEST_SKIP() << "EDFlib (libedf1) is not installed";
    QTemporaryDir dir;
    const Made m = Record(dir, "r", 300, 450, 0, -1, 0, [](int) { return std::uint8_t(0); });
    Exporter x(dir);
    ASSERT_TRUE(x.Export(m.Binary, {false, false, true, false}));
    const EdfRead e = ReadEdf(dir.filePath("r_raw.edf"), 7);
    ASSERT_TRUE(e.opened);
    // EDFlib leaves the annotation signal out of the signal list, so eight remain.
    ASSERT_EQ(e.ranges.size(), 8u); // seven sensors and the trigger
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(e.ranges[std::size_t(i)], (std::array<double, 4>{-32767, 32767, -9830, 9830})) << i;
    // The trigger signal uses the same range, ±255, digitally and physically.
    EXPECT_EQ(e.ranges[7], (std::array<double, 4>{-255, 255, -255, 255}));
}

TEST(EdfTimeline, ARecordingWithoutSamplesGivesNoEdfFile)
{
    QTemporaryDir dir;
    // No samples are written, only the start and stop of the recording.
    const Made m = Record(dir, "none", 300, 0, 0, -1, 0, [](int) { return std::uint8_t(0); });
    Exporter x(dir);
    // Raw CSV and raw EDF are both requested, and the export must fail as a whole and create
    // neither file.
    EXPECT_FALSE(x.Export(m.Binary, {true, false, true, false}));
    EXPECT_TRUE(x.session.ExportFailures.join(' ').contains("holds no samples"));
    EXPECT_FALSE(QFile::exists(dir.filePath("none_raw.edf")));
    EXPECT_FALSE(QFile::exists(dir.filePath("none_raw.csv")));
}

// ---------------------------------------------------------------------------
// A full disk: the export runs in a child process whose files may not grow
// past `limitBytes` (RLIMIT_FSIZE; writes beyond it fail with "File too large").

namespace {

struct ChildResult {
    // True only when the child exited normally with status 0; a crash or a signal leaves it false.
    bool exited = false;
    std::string text;
};

// The work runs in a forked child, so the file size limit and any failure stay out of the test
// process. The child's result comes back as text through a pipe. A failed pipe returns an empty,
// not-exited result.
ChildResult RunWithFileSizeLimit(rlim_t limitBytes, const std::function<std::string()>& work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of killing
        const rlimit limit{limitBytes, limitBytes};
        // The limit applies to the child alone, and it applies to every file the child writes.
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string text = work();
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        close(fds[1]);
        // _exit ends the child at once, so the child does not go on to run the rest of the forked
        // test.
        _exit(0);
    }
    // The parent closes its own write end, otherwise read would never see end of file and the loop
    // below would wait forever.
    close(fds[1]);
    ChildResult r;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        r.text.append(buffer, std::size_t(n));
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child and takes its exit status, which is read only after the pipe reaches end of
    // file.
    waitpid(pid, &status, 0);
    r.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// A 24-channel recording with accelerometer records and the impedance drive on.
QString RecordForFullDisk(const QTemporaryDir& dir, int samples)
{
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    TWrThread writer;
    TBinaryRecorder rec(dp, writer);
    TBinaryHeaderSource src;
    src.Model = HeadsetModel::Qrx24;
    src.SampleRate = 300;
    src.StartDateTime = 45000.5;
    // Accelerometer records are switched on in the header, so the export also writes an
    // accelerometer CSV.
    src.AccelPresent = true;
    src.AccelCountsPerG = 1000;
    src.AccelRate = 25;
    rec.Sample = TSampleFrame{};
    EXPECT_TRUE(rec.StartBinaryRecording(dir.filePath("full_raw.csv"), src));
    for (int k = 0; k < samples; ++k) {
        TSampleFrame& s = rec.Sample;
        for (int c = 0; c < 24; ++c)
            s.Values[std::size_t(c)] = float(std::sin(k * 0.05 + c) * 50.0);
        // 6 ticks per sample at 300 S/s, with sequence numbers that never skip, so the recording
        // has no gaps.
        s.PacketTime = std::uint32_t(k * 6);
        s.AdcSequence = std::uint8_t(k);
        // With the drive on for every sample, the impedance output has data to write.
        s.ImpedanceDriveOn = true;
        rec.WriteBinarySample();
        // One accelerometer record every 12 samples, which is 300 / 12 = 25 per second, matching
        // AccelRate.
        if (k % 12 == 11) {
            TDataRecordPacket a;
            a.RecordType = RecordKind::Accel;
            a.Byte(9) = 0xE8;
            rec.StoreRecord(a);
        }
    }
    rec.StopBinaryRecording();
    EXPECT_TRUE(writer.WaitClosed(5000));
    writer.Terminate();
    return rec.BinaryFileName;
}

} // namespace

TEST(ExportToAFullDisk, EveryFailedOutputIsNamedWithItsReasonAndRemoved)
{
    QTemporaryDir dir;
    // 6000 samples at 300 S/s is 20 s.
    const QString binary = RecordForFullDisk(dir, 6000); // 20 s
    const QStringList names = {"full_raw.csv", "full_filtered.csv", "full_raw.edf", "full_filtered.edf",
                               "full_imp.csv", "full_Accel.csv"};
    // Sizes of the outputs with room enough, measured first.
    std::map<QString, qint64> sizes;
    {
        // The first run also takes place in a child, but without a limit, so the reference sizes
        // come from the same code path as the limited runs.
        const ChildResult r = RunWithFileSizeLimit(RLIM_INFINITY, [&] {
            Exporter x(dir);
            // Impedance recording is turned on so that full_imp.csv is among the outputs.
            x.session.Settings.RecordImpedance = true;
            return std::string(x.Export(binary, {true, true, true, true}) ? "ok" : "failed");
        });
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.text, "ok");
        for (const QString& n : names) {
            sizes[n] = QFileInfo(dir.filePath(n)).size();
            ASSERT_GT(sizes[n], 0) << n.toStdString();
            // Each output is removed after measuring, so a later run cannot pass by finding an old
            // file.
            QFile::remove(dir.filePath(n));
        }
    }
    // No room for a header (every output fails at once), and room for only
    // part of the large outputs (the small ones are written whole).
    const qint64 limits[] = {100, sizes["full_raw.edf"] / 2};
    for (const qint64 limit : limits) {
        SCOPED_TRACE(limit);
        const ChildResult r = RunWithFileSizeLimit(rlim_t(limit), [&] {
            Exporter x(dir);
            x.session.Settings.RecordImpedance = true;
            const bool ok = x.Export(binary, {true, true, true, true});
            // The child sends back one line with "ok" or "failed", one line per failure, a "--"
            // separator, then one line per exported file.
            return std::string(ok ? "ok" : "failed") + "\n" + x.session.ExportFailures.join('\n').toStdString() +
                   "\n--\n" + x.session.ExportedFiles.join('\n').toStdString();
        });
        ASSERT_TRUE(r.exited);
        const QStringList parts = QString::fromStdString(r.text).split("\n--\n");
        ASSERT_EQ(parts.size(), 2);
        // Drops the leading ok/failed line so only failure messages remain.
        const QStringList failures = parts[0].split('\n').mid(1);
        const QStringList exported = parts[1].split('\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(parts[0].startsWith("failed"));
        for (const QString& n : names) {
            const QString path = dir.filePath(n);
            // An output fits when its unlimited size does not exceed the limit; only such outputs
            // may be written.
            const bool fits = sizes[n] <= limit;
            // A failure has to name the path, carry the system's "File too large" text and say
            // that the partial file was removed.
            const bool named = std::any_of(failures.begin(), failures.end(), [&](const QString& f) {
                return f.startsWith("Cannot write " + path + ": ") && f.contains("File too large") &&
                       f.endsWith("the incomplete file was removed");
            });
            EXPECT_EQ(named, !fits) << n.toStdString() << "\n" << parts[0].toStdString();
            // Outputs that did not fit must not exist on disk and must not be listed as exported;
            // those that fit must be listed.
            EXPECT_EQ(QFile::exists(path), fits) << n.toStdString();
            EXPECT_EQ(exported.contains(path), fits) << n.toStdString();
            if (fits) {
                // A file that fit must be complete, exactly as large as in the unlimited run.
                EXPECT_EQ(QFileInfo(path).size(), sizes[n]) << n.toStdString();
            }
            QFile::remove(path);
        }
    }
}

TEST(ExportToAFullDisk, ACsvThatCannotBeConvertedWholeIsNamedAndRemoved)
{
    QTemporaryDir dir;
    const QString binary = RecordForFullDisk(dir, 3000);
    {
        Exporter x(dir);
        // The CSV to convert is made in the test process, without any limit.
        ASSERT_TRUE(x.Export(binary, {true, false, false, false}));
    }
    const QString csv = dir.filePath("full_raw.csv");
    // The binary file of the conversion is about 3000 x 64 bytes: room for a few blocks only.
    const ChildResult r = RunWithFileSizeLimit(5 * 4096, [&] {
        Exporter x(dir);
        // Conversion is asked to produce a raw EDF+ from the converted binary as well.
        x.session.Settings.FormatChecked = {false, false, true, false};
        const bool ok = x.session.ConvertFiles({csv});
        return std::string(ok ? "ok" : "failed") + "\n" + x.session.ExportFailures.join('\n').toStdString();
    });
    ASSERT_TRUE(r.exited);
    EXPECT_TRUE(QString::fromStdString(r.text).startsWith("failed")) << r.text;
    const QString qrx = dir.filePath("full_raw.qrx");
    EXPECT_TRUE(QString::fromStdString(r.text).contains("Cannot write " + qrx + ": ")) << r.text;
    EXPECT_TRUE(QString::fromStdString(r.text).contains("File too large")) << r.text;
    // Neither the partial binary nor an EDF+ made from it may remain.
    EXPECT_FALSE(QFile::exists(qrx));
    EXPECT_FALSE(QFile::exists(dir.filePath("full_raw_raw.edf")));
}

// ---------------------------------------------------------------------------
// A CSV recording converted back to binary

TEST(CsvConversion, KeepsTheStartDateTheChannelNamesAndTheirOrder)
{
    QTemporaryDir dir;
    const double start = EncodeDateTime(2024, 5, 14, 9, 30, 15);
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx7);
    // Names that differ from the model's own, in an order of their own.
    const QStringList labels = {"M1", "X3", "X1", "M2", "F4", "C4", "P4"};
    QString binary;
    {
        TWrThread writer;
        TBinaryRecorder rec(dp, writer);
        for (int i = 0; i < 7; ++i)
            dp.SensorLabels[std::size_t(i + 1)] = labels[i];
        TBinaryHeaderSource src;
        src.Model = HeadsetModel::Qrx7;
        src.SampleRate = 300;
        src.StartDateTime = start;
        rec.Sample = TSampleFrame{};
        ASSERT_TRUE(rec.StartBinaryRecording(dir.filePath("c_raw.csv"), src));
        for (int k = 0; k < 600; ++k) {
            for (int c = 0; c < 7; ++c)
                rec.Sample.Values[std::size_t(c)] = float(Counts(k + 100 * c) * 0.3);
            rec.Sample.PacketTime = std::uint32_t(k * 6);
            rec.WriteBinarySample();
        }
        rec.StopBinaryRecording();
        ASSERT_TRUE(writer.WaitClosed(5000));
        writer.Terminate();
        binary = rec.BinaryFileName;
    }
    {
        Exporter x(dir);
        // The binary is exported to c_raw.csv, which is the file converted below.
        ASSERT_TRUE(x.Export(binary, {true, false, false, false}));
    }
    // A fresh session with the default headset converts the CSV.
    Exporter y(dir);
    y.session.Settings.FormatChecked = {false, false, true, false};
    // Conversion writes c_raw.qrx next to the CSV and, because raw EDF is checked, c_raw_raw.edf
    // from it.
    ASSERT_TRUE(y.session.ConvertFiles({dir.filePath("c_raw.csv")})) << y.session.ExportFailures.join('\n').toStdString();
    const QString converted = dir.filePath("c_raw.qrx");
    ASSERT_TRUE(QFile::exists(converted));

    TDefPar dp2;
    SetDefaultParameters(dp2);
    TWrThread w2;
    TBinaryRecorder r2(dp2, w2);
    TBinaryPlayer p2(r2);
    ASSERT_TRUE(p2.OpenBinaryForReading(converted, true));
    // The allowed difference of 1/86400 is one second on a date value that counts days.
    EXPECT_NEAR(record_fields::GetStartDateTime(p2.HeaderIn[1]), start, 1.0 / 86400);
    EXPECT_EQ(p2.FileSettings.SensorNames.mid(0, 7), labels);
    EXPECT_EQ(p2.DataRecordsCount, 600);
    p2.ApplyBinaryHeader();
    int faults = 0, k = 0;
    while (p2.NextBlock())
        for (const TDataRecordPacket& r : p2.ReadBlock.Records)
            if (r.RecordType == RecordKind::Data) {
                TSampleFrame f;
                DecodeDataRecord(r, dp2, f);
                for (int c = 0; c < 6; ++c) // channel 7 is the reference (CM) channel, stored coarser
                    faults += std::fabs(f.Values[std::size_t(c)] - Counts(k + 100 * c) * 0.3) > 0.31;
                ++k;
            }
    EXPECT_EQ(faults, 0) << "every channel stays in its column";

    // The EDF+ made from it has the date and the names in order.
    const QByteArray edf = ReadAll(dir.filePath("c_raw_raw.edf"));
    ASSERT_GT(edf.size(), 256);
    // An EDF header holds the start date as dd.mm.yy at byte 168 and the start time as hh.mm.ss at
    // byte 176.
    EXPECT_EQ(QString::fromLatin1(edf.mid(168, 8)), QStringLiteral("14.05.24"));
    EXPECT_EQ(QString::fromLatin1(edf.mid(176, 8)), QStringLiteral("09.30.15"));
    const int ns = QString::fromLatin1(edf.mid(252, 4)).trimmed().toInt();
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(QString::fromLatin1(edf.mid(256 + 16 * i, 16)).startsWith("EEG " + labels[i] + "-")) << i;
    // Nine signals: seven sensors, the trigger and the annotation signal.
    EXPECT_EQ(ns, 9);
}

// ---------------------------------------------------------------------------
// Files that are not recordings

TEST(NotARecording, IsRefusedWithATextAndLeavesNoOutputs)
{
    QTemporaryDir dir;
    // A fixed seed makes the random bytes the same on every run.
    std::mt19937 rng(5);
    QByteArray random(8192, '\0');
    for (char& c : random)
        c = char(rng() & 0xFF);
    Write(dir.filePath("zeros.qrx"), QByteArray(8192, '\0'));
    Write(dir.filePath("ones.qrx"), QByteArray(8192, '\xFF'));
    Write(dir.filePath("random.qrx"), random);
    // A link to an endless device and a FIFO are both not regular files. A read-only open of a
    // FIFO without a writer blocks, so the time bound below catches a hang.
    ASSERT_EQ(symlink("/dev/zero", QFile::encodeName(dir.filePath("zero.qrx")).constData()), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("fifo.qrx")).constData(), 0600), 0);
    // A CSV header whose sample rate is not a number, with filler header lines before the channel
    // line.
    const QByteArray csv = QByteArray("# Mains_Frequency_(Hz) =,50\r\n# Sample_Frequency_(Hz) =,abc\r\n") +
                           QByteArray("# X =,1\r\n").repeated(12) + "# Channel_Number =,ch_1,Trigger\r\n" +
                           "Time,A,Trigger\r\n0.0,1.0,0\r\n";
    Write(dir.filePath("rate.csv"), csv);

    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"zeros.qrx", "is not a QRX recording"}, {"ones.qrx", "is not a QRX recording"},
        {"random.qrx", "is not a QRX recording"}, {"zero.qrx", "not a regular file"},
        {"fifo.qrx", "not a regular file"},      {"rate.csv", "its sample rate \"abc\" is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(c.name);
        Exporter x(dir);
        x.session.Settings.FormatChecked = {true, true, true, true};
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(x.session.ConvertFiles({file}));
        // Each refusal has to come quickly, not after reading endlessly or waiting on the FIFO.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        const QString failures = x.session.ExportFailures.join('\n');
        EXPECT_TRUE(failures.contains(c.name) && failures.contains(c.says)) << failures.toStdString();
        // chopped(4) drops the four-character extension, leaving the base from which output names
        // are formed.
        const QString base = file.chopped(4);
        for (const char* suffix : {"_raw.csv", "_filtered.csv", "_raw.edf", "_filtered.edf"})
            EXPECT_FALSE(QFile::exists(base + suffix)) << suffix;
        if (QByteArray(c.name).endsWith(".csv")) {
            // A refused CSV must not leave a converted binary behind.
            EXPECT_FALSE(QFile::exists(base + ".qrx"));
        }
        // Played back: refused at once as well.
        if (QByteArray(c.name).endsWith(".qrx")) {
            // The player must refuse the same files with the same text the conversion gave.
            TBinaryPlayer player(x.rec);
            EXPECT_FALSE(player.OpenBinaryForReading(file, true));
            EXPECT_TRUE(player.ErrorText.contains(c.says)) << player.ErrorText.toStdString();
        }
    }
}
