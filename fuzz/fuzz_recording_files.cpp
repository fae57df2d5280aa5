// Plays arbitrary file contents the way the window plays a file the user
// opened: the first byte chooses a binary recording or an EEG CSV file, the
// rest is the file. Neither may crash, read out of bounds or loop forever.
#include "model/K_Defpar.h"
#include "platform/OperatorReport.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_In_Outputs_Csv.h"
#include "record/K_WrThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {

using namespace qrx;

class CountingSink : public IPlaybackSink {
public:
    void OnPlayedSample(bool) override { ++samples; }
    void OnPlayedEvent(const QString& comment) override { chars += comment.size(); }
    std::int64_t samples = 0;
    qsizetype chars = 0;
};

// The players' errors and warnings are dropped: nearly every input gives one.
void Quiet(MessageKind, const QString&, const QString&) {}

// Many more steps than any input of the fuzzer's size can hold.
constexpr int kMaxSteps = 200000;

void PlayBinary(TBinaryRecorder& rec, const QString& name)
{
    TBinaryPlayer player(rec);
    player.Messages = Quiet;
    if (!player.OpenBinaryForReading(name, true))
        return;
    player.ApplyBinaryHeader();
    CountingSink sink;
    int steps = 0;
    while (player.PlayBinaryStep(sink))
        if (++steps > kMaxSteps)
            __builtin_trap(); // playback never reaches the end of a finite file
    player.Close();
}

void PlayCsv(TBinaryRecorder& rec, const QString& name)
{
    TCsvPlayer player(rec);
    player.Messages = Quiet;
    TCsvPlaybackHeader header;
    if (!player.Open(name, header))
        return;
    CountingSink sink;
    int steps = 0;
    while (player.PlayCsvStep(sink))
        if (++steps > kMaxSteps)
            __builtin_trap();
    player.Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_recording_files";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const QString path = QDir::temp().filePath(QStringLiteral("fuzz_recording_%1").arg(QCoreApplication::applicationPid()));
    if (size < 1)
        return 0;
    const bool binary = (data[0] & 1) == 0;
    const QString file = path + (binary ? QStringLiteral(".qrx") : QStringLiteral(".csv"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
    }
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    TWrThread writer;
    {
        TBinaryRecorder rec(dp, writer);
        rec.Messages = Quiet;
        if (binary)
            PlayBinary(rec, file);
        else
            PlayCsv(rec, file);
    }
    writer.Terminate();
    return 0;
}
