// Loads arbitrary file contents as a montage file the way the montage tab loads
// one the operator picked: the first byte chooses the headset model, the rest
// is the file. A load may be refused (with messages), never crash, read out of
// bounds or hang; a montage that loads is applied to a sample vector and must
// survive being saved and loaded again.
#include "dsp/K_montage.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

using namespace qrx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_montage_files";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static RecordingDialogs dialogs; // refusals are messages: keep them off the screen
    static const QString path =
        QDir::temp().filePath(QStringLiteral("fuzz_montage_%1.mtg").arg(QCoreApplication::applicationPid()));
    static const QString again =
        QDir::temp().filePath(QStringLiteral("fuzz_montage_%1_saved.mtg").arg(QCoreApplication::applicationPid()));
    dialogs.calls.clear();
    if (size < 1)
        return 0;
    const HeadsetModel model = *HeadsetModelFromIndex(data[0] % kHeadsetModelCount);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
    }
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, model);
    TMontage montage(dp);
    montage.DefaultLoad = false;
    montage.ApplyModelChange(model);
    if (montage.LoadMontage(path) <= 0)
        return 0;
    TWorkVector x;
    for (int i = 0; i < int(x.size()); ++i)
        x[std::size_t(i)] = 10.0f * float(i + 1);
    montage.ApplyMontage(x);
    if (montage.SaveMontage(again)) {
        TMontage reloaded(dp);
        reloaded.DefaultLoad = false;
        if (reloaded.LoadMontage(again) <= 0)
            __builtin_trap(); // what we saved must load again
    }
    return 0;
}
