// Exports run on a headset definition, filters and montage of their own, built from the file.
#include "dsp/K_montage.h"
#include "model/K_Defpar.h"
#include "platform/DelphiFormat.h"
#include "platform/Dialogs.h"
#include "platform/OperatorReport.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_WrThread.h"
#include "session/AcqSession.h"
#include "session/SessionExport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace qrx {
namespace {

// A QRX-7 recording of `samples` samples at 300 S/s: channel c carries a slow wave of its own
// amplitude, so every re-referenced row differs from the plain channels.
QString RecordQrx7(const QTemporaryDir& dir, int samples) {
    // The recorder writes the samples through the writer thread. The returned binary file name is
    // the recorder's own, not the CSV name passed to StartBinaryRecording.
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx7);
    TWrThread writer;
    TBinaryRecorder rec(dp, writer);
    TBinaryHeaderSource src;
    src.Model = HeadsetModel::Qrx7;
    src.SampleRate = 300;
    src.StartDateTime = EncodeDateTime(2024, 5, 14, 9, 30, 15);
    // Resets the frame, so any field the loop does not set starts at zero.
    rec.Sample = TSampleFrame{};
    EXPECT_TRUE(rec.StartBinaryRecording(dir.filePath(QStringLiteral("own_raw.csv")), src));
    for (int k = 0; k < samples; ++k) {
        TSampleFrame& s = rec.Sample;
        for (int c = 0; c < dp.NumSensors; ++c)
            s.Values[std::size_t(c)] = float(40.0 * (c + 1) * std::sin(0.01 * k * (c + 2)) + 25.0 * c);
        s.PacketTime = std::uint32_t(k * 6);
        rec.WriteBinarySample();
    }
    rec.StopBinaryRecording();
    // The file must be closed before the writer is terminated and the name handed back, or the
    // caller could copy a file that is not complete.
    EXPECT_TRUE(writer.WaitClosed(5000));
    writer.Terminate();
    return rec.BinaryFileName;
}

// Returns each data row as numbers, and fills titles from the first remaining line, the column
// header. A cell that does not parse becomes 0, and a file that cannot be opened gives no rows.
std::vector<std::vector<double>> CsvRows(const QString& csv, QStringList* titles) {
    QFile f(csv);
    std::vector<std::vector<double>> rows;
    if (!f.open(QIODevice::ReadOnly)) return rows;
    bool first = true;
    while (!f.atEnd()) {
        const QString line = QString::fromLatin1(f.readLine()).trimmed();
        // Header lines, and the montage line of an export by montage.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("Montage="))) continue;
        const QStringList cells = line.split(QLatin1Char(','));
        if (first) {
            if (titles) *titles = cells;
            first = false;
            continue;
        }
        std::vector<double> row;
        for (const QString& cell : cells) row.push_back(cell.toDouble());
        rows.push_back(row);
    }
    return rows;
}

} // namespace

TEST(SessionExport, ByMontageUsesTheFilesOwnMontageNotTheLiveOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RecordingDialogs dialogs;
    const QString binary = RecordQrx7(dir, 600);

    // The live session shows another model's montage (QRX-24, 24 sensors).
    TAcqSession live(TProgramFolders{dir.path(), dir.path()});
    TProgramContext& ctx = live.Context();
    SetDefaultParameters(ctx.Definition);
    LoadHeadsetDefinition(ctx.Definition, HeadsetModel::Qrx24);
    ctx.DisplayMontage.InitMontageOrder(HeadsetModel::Qrx24);
    ctx.DisplayMontage.RebuildRows();
    // Copies taken before the export, so the test can show afterwards that it left the live state
    // untouched.
    const TDefPar liveBefore = ctx.Definition;
    const TMontage_Updated liveRowsBefore = ctx.DisplayMontage.Rows;

    // The file's own montage: the QRX-7 default rows (and its default file where one ships).
    TDefPar own;
    SetDefaultParameters(own);
    LoadHeadsetDefinition(own, HeadsetModel::Qrx7);
    // Built the way the file's own QRX-7 montage is expected to be: the model's default rows, then
    // its default montage file when one exists.
    TMontage expected(own);
    expected.DefaultLoad = false;
    expected.ApplyModelChange(HeadsetModel::Qrx7);
    if (const QString f = expected.DefaultMontageFile(HeadsetModel::Qrx7); QFile::exists(f)) expected.LoadMontage(f);
    // The file's model has fewer plots than the live one, so using the live montage would give a
    // different number of columns.
    ASSERT_LT(own.NumPlots, ctx.Definition.NumPlots);

    // Each run exports a copy in its own sub-folder, so the plain and montaged CSVs cannot collide
    // or take numbered names.
    const auto exportAs = [&](bool byMontage, const QString& sub) {
        ExportRequest request;
        request.Settings.FormatChecked = {true, false, false, false};
        request.Settings.RecByMontage = byMontage;
        request.Settings.LogFolder = dir.path();
        const QString target = dir.filePath(sub);
        EXPECT_TRUE(QDir().mkpath(target));
        const QString copy = QDir(target).filePath(QStringLiteral("own.qrx"));
        EXPECT_TRUE(QFile::copy(binary, copy));
        request.Files = {copy};
        const ExportResult result = ExportRecordings(request);
        EXPECT_TRUE(result.Ok) << result.Error.toStdString();
        return result.Written.filter(QStringLiteral("_raw.csv")).value(0);
    };
    const QString plainCsv = exportAs(false, QStringLiteral("plain"));
    const QString montagedCsv = exportAs(true, QStringLiteral("montaged"));
    ASSERT_FALSE(montagedCsv.isEmpty());

    QStringList titles;
    const auto plain = CsvRows(plainCsv, nullptr);
    const auto montaged = CsvRows(montagedCsv, &titles);
    // One data row per recorded sample, 600 in both exports.
    ASSERT_EQ(plain.size(), 600u);
    ASSERT_EQ(montaged.size(), plain.size());
    // Time, one column per row of the file's montage, then the rest.
    for (int row = 1; row <= own.NumPlots; ++row)
        EXPECT_EQ(titles.value(row), expected.Rows[row].Caption) << row;
    // Checks every 37th sample, 0, 37, ..., 592, which is 17 samples. Plain column c+1 holds
    // sensor c, run through the expected montage and compared with montaged column row+1.
    for (std::size_t k = 0; k < plain.size(); k += 37) {
        TWorkVector x{};
        for (int c = 0; c < own.NumSensors; ++c) x[std::size_t(c)] = float(plain[k][std::size_t(c + 1)]);
        expected.ApplyMontage(x);
        for (int row = 0; row < own.NumPlots; ++row)
            EXPECT_NEAR(montaged[k][std::size_t(row + 1)], x[std::size_t(row)], 0.2) << "sample " << k << " row " << row + 1;
    }
    // The live definition and montage are untouched.
    EXPECT_EQ(ctx.DisplayMontage.Rows, liveRowsBefore);
    EXPECT_EQ(ctx.Definition.NumSensors, liveBefore.NumSensors);
    EXPECT_EQ(ctx.Definition.SensorLabels, liveBefore.SensorLabels);
}

} // namespace qrx

namespace qrx {

TEST(SessionExport, ExistingOutputsAreOverwrittenOnlyOnYesAndTheEndNamesWhatWasWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString binary = RecordQrx7(dir, 300);
    const QString raw = dir.filePath(QStringLiteral("own_raw.csv"));
    // An empty ConfirmPolicy means nobody can be asked. Every run exports the same binary into the
    // same folder, so later runs find the earlier outputs.
    const auto exportOnce = [&](const ConfirmPolicy& overwrite, TOperatorLog& told) {
        ExportRequest request;
        request.Settings.FormatChecked = {true, false, false, false};
        request.Settings.LogFolder = dir.path();
        request.Files = {binary};
        request.Messages = told.Sink();
        request.ConfirmOverwrite = overwrite;
        return ExportRecordings(request);
    };

    TOperatorLog first;
    ExportResult result = exportOnce({}, first);
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    EXPECT_EQ(result.Written, QStringList{raw});
    // The completion message names the written file with native separators.
    EXPECT_EQ(first.Messages, (std::vector<TOperatorMessage>{
                                  {MessageKind::Information, QStringLiteral("Conversion complete:\n") + QDir::toNativeSeparators(raw), {}}}));

    // Yes writes over the outputs that are there.
    TOperatorLog yes;
    // One queued answer, Yes, for the single overwrite question.
    yes.Answers = {true};
    result = exportOnce(yes.Ask(), yes);
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    EXPECT_EQ(result.Written, QStringList{raw});
    EXPECT_TRUE(yes.Saw(QStringLiteral("Overwrite existing own*.* file(s)?")));

    // No, and nobody to ask, keep them: the export takes the next free name.
    TOperatorLog no;
    // With no answers queued, Ask answers No, so the existing file is kept and the next free
    // numbered name, 0001, is used.
    result = exportOnce(no.Ask(), no);
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    EXPECT_EQ(result.Written, QStringList{dir.filePath(QStringLiteral("own_0001_raw.csv"))});
    TOperatorLog nobody;
    // With no policy the question is never put, and 0002 is taken because 0001 now exists.
    result = exportOnce({}, nobody);
    EXPECT_EQ(result.Written, QStringList{dir.filePath(QStringLiteral("own_0002_raw.csv"))});
    EXPECT_FALSE(nobody.Saw(QStringLiteral("Overwrite existing own*.* file(s)?")));
}

} // namespace qrx
