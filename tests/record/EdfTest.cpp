// EDF+ export: a simulated session recorded to a binary file and exported by
// the session's export to raw and filtered EDF+, checked field by field and
// with EDFlib (Debian's libedf1, loaded at run time so the test skips cleanly
// without it); the writer's own rules on their own.
#include "session/SessionExport.h"
#include "dsp/K_Filters.h"
#include "dsp/ReferenceFilters.h"
#include "model/K_Defpar.h"
#include "platform/OperatorReport.h"
#include "platform/DelphiFormat.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_In_Outputs_Edf.h"
#include "record/K_In_Outputs_Session.h"
#include "record/K_Triggers.h"
#include "record/SubjectRecords.h"
#include "sim/SimSignal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <map>

#if __has_include(<edflib.h>)
#include <edflib.h>
// Set only when edflib.h is found. The EDFlib cross-check code is compiled only then; without it
// EdfLib::Ok returns false and the check is skipped.
#define QRX_HAVE_EDFLIB_HEADER 1
#endif

using namespace qrx;

namespace {

// The result of open is not checked. A file that cannot be opened reads as an empty array, which
// then fails the size checks.
QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Returns a header slice as Latin-1 without trimming, so the padding blanks stay visible to the
// checks.
QString Field(const QByteArray& b, int offset, int width) { return QString::fromLatin1(b.mid(offset, width)); }

// Header field of signal `s` in a block of `width`-wide fields that starts at `base`.
QString SigField(const QByteArray& b, int ns, int blockOffset, int width, int s)
{
    // EDF stores each per-signal field as ns consecutive entries. The entries for one field begin
    // at 256 + ns * blockOffset, where blockOffset is the per-signal offset of that field. With ns
    // 9, the samples-per-record field (offset 216, width 8) of signal 8 is at 256 + 1944 + 64 =
    // 2264.
    return Field(b, 256 + ns * blockOffset + s * width, width).trimmed();
}

// Reads a signed 16-bit little-endian sample at a byte offset.
int I16(const QByteArray& b, qsizetype at) { return std::int16_t(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8)); }

// Holds the binary file name the recorder chose and the frames exactly as they were handed to the
// recorder.
struct Recorded {
    QString Binary;
    std::vector<TSampleFrame> Frames;
};

constexpr int kRate = 300;

// A simulated 7-channel session at 300 S/s with subject records, filters on,
// an event and trigger pulses.
Recorded RecordSession(const QTemporaryDir& dir, int samples)
{
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx7);
    TWrThread writer;
    TBinaryRecorder rec(dp, writer);
    TBinaryHeaderSource src;
    src.Model = HeadsetModel::Qrx7;
    src.SampleRate = kRate;
    src.StartDateTime = EncodeDateTime(2024, 5, 14, 9, 30, 15);
    src.HighPassOn = src.LowPassOn = true;
    src.HighPassHz = 1.0;
    src.LowPassHz = 50.0;
    TSubjectRecords subject;
    subject.Code = QStringLiteral("P123");
    subject.Name = QStringLiteral("Jane Doe");
    subject.SexItem = 0;
    subject.BirthDate = QStringLiteral("01-may-1999");
    subject.Operator = QStringLiteral("op1");
    subject.Equipment = QStringLiteral("hs2");
    src.PatientId = BuildPatientId(subject);
    src.RecordId = BuildRecordingId(subject, src.StartDateTime);
    sim::SimSignal signal;
    std::array<std::int8_t, 24> locations{};
    for (int i = 0; i < 24; ++i)
        locations[std::size_t(i)] = std::int8_t(i + 1);
    // The mask (1 << NumSensors) - 1 sets one bit per sensor: 0x7F for seven.
    signal.Setup(7, locations, dp.CMFChannel, (1u << dp.NumSensors) - 1);

    Recorded r;
    // The recorder's Sample is reset first and then filled in place each step. WriteBinarySample
    // takes the frame from there, and a copy is kept in r.Frames afterwards.
    rec.Sample = TSampleFrame{};
    EXPECT_TRUE(rec.StartBinaryRecording(dir.filePath("sim_raw.csv"), src));
    std::array<double, 24> uv{};
    for (int k = 0; k < samples; ++k) {
        signal.Sample(double(k) / kRate, uv);
        TSampleFrame& s = rec.Sample;
        for (int c = 0; c < MaxSensors; ++c)
            s.Values[std::size_t(c)] = c < dp.NumSensors ? float(uv[std::size_t(c)]) : 0.0f;
        s.Trigger = (k % 600 >= 300 && k % 600 < 303) ? 5 : 0; // three-sample pulses
        // Six ticks per sample at 300 samples per second is 1800 ticks per second, the same scale
        // as the CSV Time column.
        s.PacketTime = std::uint32_t(k * 6);
        s.AdcSequence = std::uint8_t(k);
        if (k == 450)
            rec.QueueEvent(2, QStringLiteral("Eyes Closed"));
        rec.WriteBinarySample();
        r.Frames.push_back(s);
    }
    rec.StopBinaryRecording();
    // The file must be fully written and closed before it is read back, so the wait comes before
    // Terminate.
    EXPECT_TRUE(writer.WaitClosed(5000));
    writer.Terminate();
    r.Binary = rec.BinaryFileName;
    return r;
}

// What the binary file holds: stored counts and decoded frames, read back
// independently of the export.
struct Stored {
    std::vector<std::array<std::int16_t, MaxSensors>> Counts;
    std::vector<TSampleFrame> Frames;
    QStringList SensorNames;
    QString Reference; // as header record 1 stores it
    int NumSensors = 0;
    int Cmf = 0;
};

Stored ReadBinary(const QString& binary)
{
    Stored x;
    TDefPar dp;
    SetDefaultParameters(dp);
    TWrThread writer;
    TBinaryRecorder rec(dp, writer);
    TBinaryPlayer player(rec);
    // NumSensors and CMFChannel are read from dp after ApplyBinaryHeader, so they are the values
    // in effect once the file's header has been applied.
    EXPECT_TRUE(player.OpenBinaryForReading(binary, false));
    player.ApplyBinaryHeader();
    x.SensorNames = player.FileSettings.SensorNames;
    x.Reference = GetText(player.HeaderIn[1], 20, 4);
    x.NumSensors = dp.NumSensors;
    x.Cmf = dp.CMFChannel;
    while (player.NextBlock())
        for (const TDataRecordPacket& r : player.ReadBlock.Records) {
            // Only Data records are kept, so index j of Counts and Frames is sample j, with event
            // records skipped.
            if (r.RecordType != RecordKind::Data)
                continue;
            std::array<std::int16_t, MaxSensors> counts{};
            for (int c = 0; c < MaxSensors; ++c)
                counts[std::size_t(c)] = std::int16_t(r.Byte(16 + 2 * c) | (r.Byte(17 + 2 * c) << 8));
            x.Counts.push_back(counts);
            TSampleFrame f;
            DecodeDataRecord(r, dp, f);
            x.Frames.push_back(f);
        }
    return x;
}

// The sample `delay` samples earlier (the first one before the start, as the
// export primes its delay lines with it).
const TSampleFrame& Earlier(const std::vector<TSampleFrame>& frames, int k, int delay)
{
    // Indices before the start clamp to frame 0. For k < delay the first frame is used, matching
    // the primed delay lines.
    return frames[std::size_t(std::max(0, k - delay))];
}

// TALs of one data record's annotation signal.
std::vector<QByteArray> Tals(const QByteArray& signal)
{
    // TALs are separated by NUL bytes, and the unused rest of the signal is NUL padding. Dropping
    // the empty parts leaves only the TALs, in order.
    std::vector<QByteArray> out;
    for (const QByteArray& part : signal.split('\0'))
        if (!part.isEmpty())
            out.push_back(part);
    return out;
}

// Checks the file with EDFlib; returns an empty text when it opened cleanly.
struct EdfLib {
#ifdef QRX_HAVE_EDFLIB_HEADER
    // The library is loaded at run time and four functions are looked up by name. Ok needs all
    // four, and the destructor unloads the library.
    void* lib = dlopen("libedf.so.1", RTLD_NOW);
    decltype(&edfopen_file_readonly) open = lib ? (decltype(open))dlsym(lib, "edfopen_file_readonly") : nullptr;
    decltype(&edf_get_annotation) annot = lib ? (decltype(annot))dlsym(lib, "edf_get_annotation") : nullptr;
    decltype(&edfread_digital_samples) read = lib ? (decltype(read))dlsym(lib, "edfread_digital_samples") : nullptr;
    decltype(&edfclose_file) close = lib ? (decltype(close))dlsym(lib, "edfclose_file") : nullptr;
    bool Ok() const { return open && annot && read && close; }
    ~EdfLib()
    {
        if (lib)
            dlclose(lib);
    }
#else
    bool Ok() const { return false; }
#endif
};

} // namespace

TEST(EdfExport, RecordedSessionExportsToRawAndFilteredEdf)
{
    QTemporaryDir dir;
    const int samples = 3000;
    const Recorded r = RecordSession(dir, samples);
    const Stored st = ReadBinary(r.Binary);
    ASSERT_EQ(int(st.Counts.size()), samples);

    // The error log goes to the data folder: a clean export leaves none.
    const ExportResult exported = ExportRecordingFile(r.Binary, QStringLiteral("raw-edf, filtered-edf"), {}, dir.path());
    ASSERT_TRUE(exported.Ok) << exported.Error.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("qrx_streamer_err.log")));
    // Only raw-edf and filtered-edf were requested, so no CSV file may appear next to the binary.
    EXPECT_FALSE(QFile::exists(dir.filePath("sim_raw.csv"))) << "only the formats asked for";
    const QString rawName = dir.filePath("sim_raw.edf"), filtName = dir.filePath("sim_filtered.edf");

    // Trigger timing: both files get the aligned trigger, the filtered one also
    // the low-pass delay.
    TTriggerLines timing;
    // The raw trigger channel is delayed by align samples. The filtered file adds lpDelay, half
    // the low-pass length at 300 samples per second, so its trigger stays lined up with the
    // delayed filtered signal.
    timing.SetupTriggerTiming(-1, kRate);
    const int align = timing.TriggerDelay, lpDelay = TTriggerLines::FilterHalfLength(kRate);
    // The file's filters (HP 1 Hz, LP 50 Hz) over the stored samples, as the
    // plain reference filter of the filter tests computes them.
    ReferenceFilters filters(kRate, 1.0, 50.0);
    std::vector<TWorkVector> filteredUv;
    for (const TSampleFrame& f : st.Frames) {
        TWorkVector w = f.Values;
        // The last argument is true only for the first frame, so the filters start from that first
        // sample.
        filters.Step(w, st.NumSensors, filteredUv.empty());
        filteredUv.push_back(w);
    }

    // Counts expected in a file: raw = the stored counts (the CM channel is
    // stored divided by 247), filtered = the filtered microvolts.
    auto counts = [&](bool filtered, int j, int c) {
        const std::size_t jj = std::size_t(j), cc = std::size_t(c);
        // Filtered values are truncated toward zero at 0.3 uV per count and clamped to
        // -32767..32766; for example -10 uV gives -33. Cmf counts from 1, so channel c is the CM
        // channel when c + 1 equals Cmf.
        return filtered ? std::clamp(std::trunc(filteredUv[jj][cc] / 0.3), -32767.0, 32766.0)
                        : std::clamp(double(st.Counts[jj][cc]) * (c + 1 == st.Cmf ? 247 : 1), -32767.0, 32766.0);
    };

    // ns counts the EEG signals plus the trigger and the annotation signal. spr 150 is 300 samples
    // per second times the 0.5 s record length, so 3000 samples make 20 records.
    const int n = st.NumSensors, ns = n + 2, spr = 150, records = samples / spr;
    ASSERT_EQ(n, 7);
    for (const QString& name : {rawName, filtName}) {
        SCOPED_TRACE(name.toStdString());
        const bool filtered = name == filtName;
        const int trigDelay = align + (filtered ? lpDelay : 0);
        const QByteArray b = ReadAll(name);
        // The annotation signal's samples per record are read from the file itself, since its size
        // is the writer's choice. It must be at least the data spr.
        const int annSpr = SigField(b, ns, 216, 8, n + 1).toInt();
        ASSERT_GE(annSpr, spr);
        // One record holds the n + 1 data signals at 2 bytes per sample, followed by the
        // annotation bytes. For seven channels that is 8 * 150 * 2 = 2400 bytes plus the
        // annotations.
        const qsizetype recBytes = qsizetype(n + 1) * spr * 2 + qsizetype(annSpr) * 2;
        // The header is 256 + 256 * 9 = 2560 bytes.
        ASSERT_EQ(b.size(), 256 + 256 * ns + records * recBytes);
        EXPECT_EQ(Field(b, 0, 8), QStringLiteral("0       "));
        // The patient field holds the code, the sex (SexItem 0 gives F), the birth date in
        // capitals and the name with its blank replaced by an underscore. The recording field
        // holds Startdate, the start date, EEG_XX, the operator and the equipment.
        EXPECT_EQ(Field(b, 8, 80).trimmed(), QStringLiteral("P123 F 01-MAY-1999 Jane_Doe"));
        EXPECT_EQ(Field(b, 88, 80).trimmed(), QStringLiteral("Startdate 14-MAY-2024 EEG_XX op1 hs2"));
        EXPECT_EQ(Field(b, 168, 8), QStringLiteral("14.05.24"));
        EXPECT_EQ(Field(b, 176, 8), QStringLiteral("09.30.15"));
        EXPECT_EQ(Field(b, 184, 8).trimmed().toInt(), 256 + 256 * ns);
        EXPECT_EQ(Field(b, 192, 44).trimmed(), QStringLiteral("EDF+C"));
        EXPECT_EQ(Field(b, 236, 8).trimmed().toInt(), records);
        EXPECT_EQ(Field(b, 244, 8).trimmed(), QStringLiteral("0.5"));
        EXPECT_EQ(Field(b, 252, 4).trimmed().toInt(), ns);
        for (int c = 0; c < n; ++c)
            EXPECT_EQ(SigField(b, ns, 0, 16, c),
                      (QStringLiteral("EEG ") + st.SensorNames[c] + QLatin1Char('-') + st.Reference).left(16).trimmed());
        EXPECT_EQ(SigField(b, ns, 0, 16, n), QStringLiteral("Trigger"));
        EXPECT_EQ(SigField(b, ns, 0, 16, n + 1), QStringLiteral("EDF Annotations"));
        EXPECT_EQ(SigField(b, ns, 16, 80, 0), QStringLiteral("Ag/AgCl electrodes"));
        EXPECT_EQ(SigField(b, ns, 96, 8, 0), QStringLiteral("uV"));
        // These are the physical and digital minimum fields (offsets 104 and 120) of the
        // annotation signal.
        EXPECT_EQ(SigField(b, ns, 104, 8, n + 1), QStringLiteral("-255"));
        EXPECT_EQ(SigField(b, ns, 120, 8, n + 1), QStringLiteral("-32768"));
        EXPECT_EQ(SigField(b, ns, 136, 80, 0),
                  filtered ? QStringLiteral("HP:1.0Hz;LP:50.0Hz") : QStringLiteral("Non-Filtered"));
        EXPECT_EQ(SigField(b, ns, 216, 8, n).toInt(), spr);

        std::vector<QByteArray> all;
        int valueFaults = 0;
        // Each record's annotation signal starts with the time-keeping TAL at 0.5 s times the
        // record index. The remaining TALs are collected across all records and compared once at
        // the end. Every EEG sample may differ from the expected count by at most 1, and every
        // trigger sample must equal the recorded trigger delayed by trigDelay.
        for (int k = 0; k < records; ++k) {
            const qsizetype at = 256 + 256 * ns + k * recBytes;
            const std::vector<QByteArray> tals = Tals(b.mid(at + qsizetype(n + 1) * spr * 2, annSpr * 2));
            ASSERT_FALSE(tals.empty());
            EXPECT_EQ(tals[0], QByteArray("+") + FormatFixed(0.5 * k, 10, 2).toLatin1() + "\x14\x14");
            all.insert(all.end(), tals.begin() + 1, tals.end());
            for (int i = 0; i < spr; ++i) {
                const int j = k * spr + i;
                for (int c = 0; c < n; ++c)
                    valueFaults += std::abs(I16(b, at + (qsizetype(c) * spr + i) * 2) - counts(filtered, j, c)) > 1.0;
                EXPECT_EQ(I16(b, at + (qsizetype(n) * spr + i) * 2), Earlier(r.Frames, j, trigDelay).Trigger) << j;
            }
        }
        EXPECT_EQ(valueFaults, 0);
        // The event, and one annotation per pulse (as the raw file's trigger has it)
        // with its duration, written when the pulse ends; onsets from the first sample.
        std::vector<QByteArray> expected;
        int pulseStart = -1;
        for (int k = 0; k < records * spr; ++k) {
            const QByteArray t = FormatFixed(double(k) / kRate, 15, 4).toLatin1();
            const bool on = Earlier(r.Frames, k, align).Trigger != 0;
            if (k == 450)
                expected.push_back("+" + t + "\x14" "Eyes Closed\x14");
            if (!on && pulseStart >= 0) {
                expected.push_back("+" + FormatFixed(double(pulseStart) / kRate, 15, 4).toLatin1() + "\x15" +
                                   FormatFixed(double(k - pulseStart) / kRate, 15, 4).toLatin1() + "\x14" "5\x14");
                pulseStart = -1;
            }
            if (on && pulseStart < 0)
                pulseStart = k;
        }
        EXPECT_EQ(all, expected);
    }

    EdfLib lib;
    if (!lib.Ok())
        GTEST_SKIP() << "EDFlib (libedf1, libedf-dev) is not installed: independent reader check skipped";
#ifdef QRX_HAVE_EDFLIB_HEADER
    for (const QString& name : {rawName, filtName}) {
        SCOPED_TRACE(name.toStdString());
        const bool filtered = name == filtName;
        const int trigDelay = align + (filtered ? lpDelay : 0);
        // edfopen_file_readonly returns 0 on success. On failure, filetype holds EDFlib's error
        // code, which the message prints.
        auto hdr = std::make_unique<edf_hdr_struct>();
        ASSERT_EQ(lib.open(name.toLocal8Bit().constData(), hdr.get(), EDFLIB_READ_ALL_ANNOTATIONS), 0)
            << "EDFlib refused the file with error " << hdr->filetype;
        EXPECT_EQ(hdr->filetype, EDFLIB_FILETYPE_EDFPLUS);
        // EDFlib counts only the data signals, not the annotation signal, so it reports n + 1.
        EXPECT_EQ(hdr->edfsignals, n + 1);
        EXPECT_EQ(hdr->datarecords_in_file, records);
        // The record duration is in EDFLIB_TIME_DIMENSION units per second, so half of it means
        // 0.5 s.
        EXPECT_EQ(hdr->datarecord_duration, EDFLIB_TIME_DIMENSION / 2);
        EXPECT_EQ(hdr->signalparam[0].smp_in_datarecord, spr);
        EXPECT_EQ(hdr->startdate_year, 2024);
        EXPECT_EQ(hdr->starttime_hour, 9);
        EXPECT_EQ(hdr->starttime_second, 15);
        EXPECT_STREQ(hdr->patientcode, "P123");
        EXPECT_STREQ(hdr->patient_name, "Jane Doe"); // EDFlib turns "_" back into blanks
        // EDFlib returns the label with its blank padding to 16 characters.
        EXPECT_STREQ(hdr->signalparam[n].label, "Trigger         ");
        std::vector<std::string> texts;
        for (long long i = 0; i < hdr->annotations_in_file; ++i) {
            edf_annotation_struct a{};
            ASSERT_EQ(lib.annot(hdr->handle, int(i), &a), 0);
            texts.push_back(a.annotation);
        }
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Eyes Closed"), 1);
        int pulses = 0;
        // A pulse is a rising edge of the aligned trigger, from 0 to non-zero; over 3000 samples
        // there are 5.
        for (int k = 0; k < records * spr; ++k)
            pulses += Earlier(r.Frames, k, align).Trigger != 0 && Earlier(r.Frames, k - 1, align).Trigger == 0;
        EXPECT_EQ(pulses, 5);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "5"), pulses);
        std::vector<int> trig(std::size_t(records * spr));
        // Reads the whole trigger signal (index n) as digital values; each one must equal the
        // trigger delayed by trigDelay.
        ASSERT_EQ(lib.read(hdr->handle, n, int(trig.size()), trig.data()), int(trig.size()));
        for (int k = 0; k < records * spr; ++k)
            ASSERT_EQ(trig[std::size_t(k)], Earlier(r.Frames, k, trigDelay).Trigger) << k;
        std::vector<int> last(std::size_t(records * spr));
        // Signal n - 1 is the last EEG channel. Its digital values are checked with the same
        // tolerance of one count.
        ASSERT_EQ(lib.read(hdr->handle, n - 1, int(last.size()), last.data()), int(last.size()));
        int valueFaults = 0;
        for (int k = 0; k < records * spr; ++k)
            valueFaults += std::abs(last[std::size_t(k)] - counts(filtered, k, n - 1)) > 1.0;
        EXPECT_EQ(valueFaults, 0);
        lib.close(hdr->handle);
    }
#endif
}

TEST(EdfExport, SessionSettingsReachTheFile)
{
    // "LE ref" on a QRX-7, the "D" format and 0.1 s records, raw EDF+ only.
    QTemporaryDir dir;
    const int samples = 900;
    const Recorded r = RecordSession(dir, samples);
    const Stored st = ReadBinary(r.Binary);
    TDefPar dp;
    SetDefaultParameters(dp);
    TWrThread writer;
    TBinaryRecorder rec(dp, writer);
    TBinaryPlayer player(rec);
    TTriggerLines triggers;
    TFilters filters;
    TCoreExportChain chain(filters, nullptr, dp);
    TOutputSession session(dp, rec, player, writer, triggers, chain);
    // Only the third format flag is set, and the exported files show that it selects the raw EDF+
    // file alone.
    session.Settings.FormatChecked = {false, false, true, false};
    session.Settings.LERef = true;
    session.Settings.EdfDiscontinuous = true;
    // 0.1 s records at 300 samples per second hold 30 samples, so 900 samples make 30 records.
    session.Settings.RecordDuration = 0.1;
    // With LERef set, the names built here carry "_LE", as the exported file name below shows.
    session.MakeExportNames(r.Binary);
    rec.BinaryFileName = r.Binary;
    player.PlaybackKind = 1;
    ASSERT_TRUE(session.ExportBinaryFile());
    EXPECT_EQ(session.ExportedFiles, QStringList{dir.filePath("sim_LE_raw.edf")});
    EXPECT_FALSE(QFile::exists(dir.filePath("sim_LE_filtered.edf")));
    EXPECT_TRUE(rec.ErrorLogList.isEmpty()) << rec.ErrorLogList.join('\n').toStdString();

    const QByteArray b = ReadAll(dir.filePath("sim_LE_raw.edf"));
    const int n = 7, ns = n + 2, spr = 30, records = samples / spr;
    const int annSpr = SigField(b, ns, 216, 8, n + 1).toInt();
    const qsizetype recBytes = qsizetype(n + 1) * spr * 2 + qsizetype(annSpr) * 2;
    ASSERT_EQ(b.size(), 256 + 256 * ns + records * recBytes);
    EXPECT_EQ(Field(b, 192, 5), QStringLiteral("EDF+D"));
    EXPECT_EQ(Field(b, 236, 8).trimmed().toInt(), records);
    EXPECT_EQ(Field(b, 244, 8).trimmed(), QStringLiteral("0.1"));
    const QString s1 = st.SensorNames[0];
    // In LE mode the first label becomes "EEG " + reference + "-" + first sensor, cut to 16
    // characters. Each other label is its sensor minus the first sensor; the second one is short
    // enough to be compared uncut.
    EXPECT_EQ(SigField(b, ns, 0, 16, 0), (QStringLiteral("EEG ") + st.Reference + QLatin1Char('-') + s1).left(16).trimmed());
    EXPECT_EQ(SigField(b, ns, 0, 16, 1), QStringLiteral("EEG ") + st.SensorNames[1] + QLatin1Char('-') + s1);
    // Re-referenced to the first sensor: channel 1 negated, the others minus channel 1.
    int valueFaults = 0;
    for (int j = 0; j < records * spr; ++j) {
        const auto& v = st.Frames[std::size_t(j)].Values;
        const qsizetype at = 256 + 256 * ns + qsizetype(j / spr) * recBytes;
        for (int c = 0; c < n; ++c) {
            // For example, v[0] = 10 uV gives -10 uV for channel 0, which is truncated to -33
            // counts.
            const double uv = c == 0 ? -v[0] : v[std::size_t(c)] - v[0];
            const double expect = std::clamp(std::trunc(uv / 0.3), -32767.0, 32766.0);
            valueFaults += std::abs(I16(b, at + (qsizetype(c) * spr + j % spr) * 2) - expect) > 1.0;
        }
    }
    EXPECT_EQ(valueFaults, 0);
}

TEST(EdfExport, AnnotationsThatDoNotFitMoveToLaterRecordsWhole)
{
    // 0.1 s at 300 S/s with an annotation signal as small as a data signal
    // leaves 60 bytes per record; a long event and a burst of short pulses
    // must be carried over whole, never cut.
    QTemporaryDir dir;
    TEdfOutputs edf;
    // 0.1 s at 300 samples per second gives 30 samples per record. The annotation signal has 30
    // samples too, so 60 bytes of room per record.
    edf.AllocateEdfBuffer(0.1, 300);
    edf.ResetExport();
    TEdfHeaderInfo info;
    info.EegLabels = {QStringLiteral("EEG A-B")};
    info.NumTriggerLines = 4;
    const QString name = dir.filePath("a.edf");
    const int records = 20;
    ASSERT_TRUE(edf.WriteEdfHeader(TEdfOutputs::Raw, name, records * 30, info));
    // One text of 30 characters and one of 56. The log below expects exactly one annotation to be
    // dropped, and the 30-character text must appear whole in some record.
    const TDataRecordPacket longEvent = MakeEventRecord(1, QString(30, QLatin1Char('x')), 0);
    const TDataRecordPacket tooLong = MakeEventRecord(1, QString(56, QLatin1Char('y')), 0);
    const std::array<float, 1> v{};
    for (int k = 0; k < records * 30; ++k) {
        const TDataRecordPacket* ev = k == 5 ? &longEvent : k == 6 ? &tooLong : nullptr;
        // Ten one-sample pulses of 3 (line 5 is above the 4 lines and is cleared).
        const std::uint8_t trigger = k < 20 ? (k % 2 == 0 ? 0xF3 : 0x10) : 0;
        // For each sample the order is AddAnnotations, then StoreEdfSample, then
        // AdvanceEdfPosition.
        edf.AddAnnotations(std::uint32_t(k * 6), ev, trigger);
        edf.StoreEdfSample(TEdfOutputs::Raw, v, 0);
        edf.AdvanceEdfPosition();
    }
    QStringList log;
    edf.CloseEdfFiles(log);
    const QByteArray b = ReadAll(name);
    const int ns = 3, spr = 30;
    // ns 3 is one EEG signal, the trigger and the annotation signal, each of 30 two-byte samples
    // per record.
    ASSERT_EQ(b.size(), 256 + 256 * ns + records * ns * spr * 2);
    int carried = 0;
    bool sawLong = false;
    for (int k = 0; k < records; ++k) {
        // The annotation signal is the third signal, index 2, of every record.
        const QByteArray sig = b.mid(256 + 256 * ns + (k * ns + 2) * spr * 2, spr * 2);
        const std::vector<QByteArray> tals = Tals(sig);
        ASSERT_FALSE(tals.empty());
        EXPECT_TRUE(tals[0].endsWith("\x14\x14")) << "time-keeping first";
        for (std::size_t i = 1; i < tals.size(); ++i) {
            // A complete TAL starts with '+', ends with 0x14 and holds exactly two 0x14 bytes, so
            // none was cut apart.
            EXPECT_TRUE(tals[i].startsWith('+') && tals[i].endsWith('\x14') && tals[i].count('\x14') == 2);
            sawLong = sawLong || tals[i].contains(QByteArray(30, 'x'));
            carried += tals[i].endsWith("\x15" "0.0033\x14" "3\x14") ? 1 : 0;
        }
    }
    EXPECT_TRUE(sawLong);
    EXPECT_EQ(carried, 10) << "all ten pulse TALs (value 3 after clearing the upper lines) written";
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0], QStringLiteral("1 EDF+ annotations could not be written (no room left)"));
}

TEST(EdfExport, HeaderRulesAndEdgeCases)
{
    struct ValueCase {
        float uv;
        int counts;
    };
    // EdfValue truncates toward zero at 0.3 uV per count and clamps to -32767..32766: 0.29 gives 0
    // and -0.31 gives -1. NaN and both infinities give 32766.
    for (const ValueCase& c : {ValueCase{9900.f, 32766}, {-9900.f, -32767}, {0.29f, 0}, {-0.31f, -1},
                               {NAN, 32766}, {INFINITY, 32766}, {-INFINITY, 32766}})
        EXPECT_EQ(EdfValue(c.uv, 0.3), c.counts) << c.uv;

    struct CountCase {
        std::int64_t total;
        int spr;
        int records;
    };
    // Every sample goes in: the last, partial record counts.
    for (const CountCase& c : {CountCase{10000, 150, 67}, {149, 150, 1}, {1, 150, 1}, {0, 150, 0},
                               {30LL * 61402, 30, 61400}, {30LL * 61401 + 29, 30, 61400}, {30LL * 61400, 30, 61400},
                               {30LL * 61399, 30, 61399}, {30LL * 61399 - 1, 30, 61399}})
        EXPECT_EQ(EdfRecordsFor(c.total, c.spr), c.records) << c.total;

    const QStringList m = {QStringLiteral("Fz - Cz"), QStringLiteral("O1")};
    const QStringList sensors = {QStringLiteral("F3"), QStringLiteral("C3"), QStringLiteral("P3")};
    // Plain labels keep the reference text exactly, padding included. LERef swaps the first label
    // to reference minus the first sensor and references the other sensors to the first sensor.
    // ByMontage takes the given number of montage entries and removes their blanks, so "Fz - Cz"
    // becomes "Fz-Cz".
    EXPECT_EQ(EdfEegLabels(TEdfLabelMode::Plain, sensors, QStringLiteral("Pz  "), m, 2),
              (QStringList{"EEG F3-Pz  ", "EEG C3-Pz  ", "EEG P3-Pz  "}));
    EXPECT_EQ(EdfEegLabels(TEdfLabelMode::LERef, sensors, QStringLiteral("Pz  "), m, 2),
              (QStringList{"EEG Pz  -F3", "EEG C3-F3", "EEG P3-F3"}));
    EXPECT_EQ(EdfEegLabels(TEdfLabelMode::ByMontage, sensors, {}, m, 2), (QStringList{"EEG Fz-Cz", "EEG O1"}));
    // A high-pass alone gives "HP:0.5Hz;", a low-pass alone gives "LP:100.0Hz" and no filter gives
    // an empty text.
    EXPECT_EQ(EdfPrefilterText(true, true, 0.5, false, 0), QStringLiteral("HP:0.5Hz;"));
    EXPECT_EQ(EdfPrefilterText(true, false, 0, true, 100), QStringLiteral("LP:100.0Hz"));
    EXPECT_EQ(EdfPrefilterText(true, false, 0, false, 0), QString());

    // 7 channels: ns 9, 2560-byte header; "D" format; the 61400 cap and its warning;
    // a label too long and a non-ASCII patient text.
    QTemporaryDir dir;
    TOperatorLog told;
    TEdfOutputs edf;
    edf.Messages = told.Sink();
    edf.AllocateEdfBuffer(0.1, 300);
    EXPECT_EQ(edf.SamplesPerRecord(), 30);
    TEdfHeaderInfo info;
    for (int i = 0; i < 7; ++i)
        info.EegLabels << QStringLiteral("EEG S%1-R").arg(i);
    info.EegLabels[6] = QStringLiteral("EEG VeryLongName-Ref");
    // The expected header text shows that accented Latin letters lose their marks and that a
    // character with no ASCII form becomes an underscore.
    info.PatientId = QStringLiteral("P1 M 01-JAN-0000 J\u00FCrgen_\u0141\u00F3d\u017A_\u4E2D");
    info.Discontinuous = true;
    // 30 * 70000 samples would need 70000 records. The cap of 61400 records at 0.1 s gives the
    // 6140 s in the warning.
    ASSERT_TRUE(edf.WriteEdfHeader(TEdfOutputs::Raw, dir.filePath("c.edf"), 30LL * 70000, info));
    QStringList log;
    edf.CloseEdfFiles(log);
    const QByteArray b = ReadAll(dir.filePath("c.edf"));
    // The header is 256 + 256 * 9 = 2560 bytes, and closing without any record writes 0 as the
    // record count.
    EXPECT_EQ(b.size(), 2560);
    EXPECT_EQ(Field(b, 184, 8).trimmed(), QStringLiteral("2560"));
    EXPECT_EQ(Field(b, 192, 5), QStringLiteral("EDF+D"));
    EXPECT_EQ(Field(b, 236, 8).trimmed(), QStringLiteral("0")) << "no record written, and the header says so";
    EXPECT_EQ(Field(b, 8, 80).trimmed(), QStringLiteral("P1 M 01-JAN-0000 Jurgen_Lodz__"));
    // The 20-character label is cut to the 16-character width, and a warning names it.
    EXPECT_EQ(SigField(b, 9, 0, 16, 6), QStringLiteral("EEG VeryLongName"));
    EXPECT_TRUE(told.Saw(QStringLiteral("The size of the edf file is cut to 6140 sec")));
    EXPECT_TRUE(told.Saw(QStringLiteral("String \"EEG VeryLongName-Ref will be truncated")));
    EXPECT_TRUE(std::any_of(told.Messages.begin(), told.Messages.end(),
                            [](const auto& c) { return c.Text.startsWith("Characters that EDF+ does not allow"); }));
    // Every header byte must be printable ASCII, from 32 to 126.
    for (char c : b)
        EXPECT_TRUE(c >= 32 && c <= 126);

    // An event text keeps only its printable characters, wherever they stand in the field.
    TEdfOutputs ev;
    ev.AllocateEdfBuffer(0.1, 300);
    ev.ResetExport();
    TEdfHeaderInfo one;
    one.EegLabels = {QStringLiteral("EEG A-B")};
    ASSERT_TRUE(ev.WriteEdfHeader(TEdfOutputs::Raw, dir.filePath("e.edf"), 60, one));
    TDataRecordPacket mark = MakeEventRecord(2, QStringLiteral("a"), 0);
    // Bytes from 9 on replace the event text's tail: a control byte, 'b', a non-ASCII byte, a NUL
    // and 'c'. Only "abc" may reach the file, so even 'c' after the NUL is kept.
    const std::uint8_t tail[] = {0x01, 'b', 0xE9, 0x00, 'c'};
    for (int i = 0; i < 5; ++i)
        mark.Byte(9 + i) = tail[i];
    const std::array<float, 1> zero{};
    for (int k = 0; k < 60; ++k) {
        ev.AddAnnotations(std::uint32_t(k * 6), k == 0 ? &mark : nullptr, 0);
        ev.StoreEdfSample(TEdfOutputs::Raw, zero, 0);
        ev.AdvanceEdfPosition();
    }
    ev.CloseEdfFiles(log);
    const QByteArray e = ReadAll(dir.filePath("e.edf"));
    // The header is 256 + 256 * 3 = 1024 bytes. 60 samples make 2 records of 3 signals times 60
    // bytes.
    ASSERT_EQ(e.size(), 1024 + 2 * 3 * 60);
    // The annotation signal of the first record begins after the two 60-byte data signals. It
    // holds the time-keeping TAL and then the event TAL at onset 0 with the text "abc", each
    // followed by a NUL.
    EXPECT_TRUE(e.mid(1024 + 120).startsWith(QByteArray("+0.00\x14\x14\0+0.0000\x14" "abc\x14\0", 21)));

    // A file that cannot be made.
    EXPECT_FALSE(edf.WriteEdfHeader(TEdfOutputs::Raw, dir.filePath("no/such/dir.edf"), 1000, info));
    EXPECT_TRUE(told.Saw(QStringLiteral("Cannot write EDF Header")));
    EXPECT_FALSE(edf.IsOpen(TEdfOutputs::Raw));
}
