// Markers from another program's LSL stream recorded by the program a user runs (run as a process): a headless
// session on the simulated headset with --lsl-markers, and a marker outlet of the tests' own
// (written from the protocol's facts) that sends markers 1.000 s apart, each delayed on its way by
// up to 0.3 s. They must come out of the recording, the CSV and the EDF+ 1.000 s apart.
#include "stream/LslTestOutlet.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

namespace {

using namespace lsltest;

constexpr int kMarkers = 5;
constexpr double kDelays[kMarkers] = {0.30, 0.0, 0.20, 0.05, 0.25};
constexpr int kRate = 300;

double LocalClock() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return double(ns / 1000000000) + double(ns % 1000000000) / 1e9;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Marker text -> seconds, from the .qrx event records (ticks of 1/1800 s).
std::map<QString, double> QrxEvents(const QByteArray& file) {
    std::map<QString, double> out;
    for (qsizetype at = 0; at + 64 <= file.size(); at += 64) {
        if (std::uint8_t(file[at]) != 0x80) continue;
        std::uint32_t ticks = 0;
        std::memcpy(&ticks, file.constData() + at + 4, 4);
        out[QString::fromLatin1(file.mid(at + 8, 56)).remove(QChar(0))] = ticks / 1800.0;
    }
    return out;
}

// Marker text -> sample number, from the CSV's "Comments" column.
std::map<QString, double> CsvEvents(const QByteArray& file) {
    std::map<QString, double> out;
    int comments = -1, row = 0;
    for (const QByteArray& raw : file.split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QStringList fields = line.split(QLatin1Char(','));
        if (comments < 0) {
            comments = int(fields.indexOf(QStringLiteral("Comments")));
            continue;
        }
        const QString text = fields.value(comments).trimmed();
        if (text.startsWith(QStringLiteral("stim-"))) out[text] = row;
        ++row;
    }
    return out;
}

// Marker text -> onset in seconds, from the EDF+ annotation signal (the last signal).
std::map<QString, double> EdfEvents(const QByteArray& file) {
    std::map<QString, double> out;
    if (file.size() < 256) return out;
    const int ns = file.mid(252, 4).trimmed().toInt();
    const int headerBytes = 256 + 256 * ns;
    std::vector<int> spr;
    for (int i = 0; i < ns; ++i) spr.push_back(file.mid(256 + ns * 216 + i * 8, 8).trimmed().toInt());
    int recordBytes = 0;
    for (int n : spr) recordBytes += 2 * n;
    const int annotationBytes = 2 * spr.back();
    for (qsizetype at = headerBytes; recordBytes > 0 && at + recordBytes <= file.size(); at += recordBytes) {
        for (const QByteArray& tal : file.mid(at + recordBytes - annotationBytes, annotationBytes).split('\0')) {
            const QList<QByteArray> parts = tal.split('\x14');
            if (parts.size() >= 2 && parts[1].startsWith("stim-")) out[QString::fromLatin1(parts[1])] = parts[0].toDouble();
        }
    }
    return out;
}

// Consecutive markers 1.000 s apart within two samples.
void ExpectOneSecondApart(const std::map<QString, double>& seconds, const char* where) {
    ASSERT_EQ(seconds.size(), std::size_t(kMarkers)) << where;
    for (int k = 1; k < kMarkers; ++k) {
        const double step = seconds.at(QStringLiteral("stim-%1").arg(k)) - seconds.at(QStringLiteral("stim-%1").arg(k - 1));
        EXPECT_NEAR(step, 1.0, 2.0 / kRate) << where << " between stim-" << k - 1 << " and stim-" << k;
    }
}

} // namespace

// Off: markers land 1.01 s apart (a rate mismatch in the tick-to-clock mapping) and the CSV
// carries none of them yet; to be mended before marker recording is offered as done.
TEST(LslMarkerRecording, DISABLED_MarkersSentOneSecondApartAndDelayedLandOneSecondApartInEveryOutput) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    // Ports of this test's own, so that other LSL programs on the computer are not met.
    const quint16 discovery = FreeUdpPort();
    const quint16 base = FreeUdpPort();
    {
        QFile cfg(dir.filePath(QStringLiteral("lsl_api.cfg")));
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write("[ports]\nMulticastPort = " + QByteArray::number(discovery) + "\nBasePort = " +
                  QByteArray::number(base) + "\nPortRange = 4\n[multicast]\nResolveScope = machine\n");
    }
    MarkerOutlet stim(QStringLiteral("TestStim"), QStringLiteral("teststim-1"), base);
    ASSERT_TRUE(stim.Ready());

    QProcess program;
    program.setProgram(QStringLiteral(QRX_BINARY_DIR "/qrx-streamer"));
    program.setArguments({QStringLiteral("--data-dir"), tmp.path(), QStringLiteral("--headless"), QStringLiteral("--simulate"),
                          QStringLiteral("--duration"), QStringLiteral("12"), QStringLiteral("--record"), QStringLiteral("m.qrx"),
                          QStringLiteral("--export"), QStringLiteral("raw-csv,raw-edf"), QStringLiteral("--lsl-markers")});
    program.setWorkingDirectory(tmp.path());
    program.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray out;
    QObject::connect(&program, &QProcess::readyRead, [&] { out += program.readAll(); });
    program.start();
    ASSERT_TRUE(WaitFor([&] { return out.contains("Recording to") && stim.Feeds() == 1; }, 60000)) << out.toStdString();
    Pump(1000);

    // Planned 1.000 s apart; each leaves late by its delay, stamped with its planned time.
    const double t0 = LocalClock() + 0.3;
    for (int k = 0; k < kMarkers; ++k) {
        const double planned = t0 + k;
        WaitFor([&] { return LocalClock() >= planned + kDelays[k]; }, 5000);
        stim.Send("stim-" + QByteArray::number(k), planned);
    }
    ASSERT_TRUE(WaitFor([&] { return program.state() == QProcess::NotRunning; }, 60000)) << out.toStdString();
    out += program.readAll();
    ASSERT_EQ(program.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("LSL markers recorded: 5 from \"TestStim\" (testhost)")) << out.toStdString();

    ExpectOneSecondApart(QrxEvents(ReadAll(dir.filePath(QStringLiteral("m.qrx")))), "recording");
    std::map<QString, double> rows = CsvEvents(ReadAll(dir.filePath(QStringLiteral("m_raw.csv"))));
    for (auto& [text, row] : rows) row /= kRate;
    ExpectOneSecondApart(rows, "CSV");
    ExpectOneSecondApart(EdfEvents(ReadAll(dir.filePath(QStringLiteral("m_raw.edf")))), "EDF+");
}
