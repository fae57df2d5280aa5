#pragma once
// The program's windows, headless, against the in-process simulated headset on
// a real pseudo-terminal. Each test starts the program afresh and ends it the
// way the program does at exit.
#include "app/AppMain.h"
#include "app/AppWindows.h"
#include "app/SimHost.h"
#include "app/uFViewer.h"
#include "platform/Dialogs.h"
#include "platform/RemovableDrives.h"
#include "session/SessionTools.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace qrx {

class SimulatedProgram : public ::testing::Test {
protected:
    // Starts the simulated QRX-24 at 300 S/s and the program; with `connect` the
    // program gets its port on the command line and connects by itself.
    // `adjust` may change the options first. Returns once the window is ready.
    void StartProgram(bool connect, const std::function<void(AppOptions&)>& adjust = {}) {
        QString error;
        port = host.Start(HeadsetModel::Qrx24, 300, &error, memoryFolder);
        ASSERT_FALSE(port.isEmpty()) << error.toStdString();
        AppOptions options;
        options.Headless = true;
        ASSERT_TRUE(dataFolder.isValid());
        options.Folders = {dataFolder.path(), dataFolder.path()}; // logs, settings and recordings stay here
        if (connect) options.Arguments << port;
        if (adjust) adjust(options);
        windows = std::make_unique<AppWindows>(options);
        v = windows->Viewer();
        v->OnLog = [this](const QString& line) { log << line; };
        if (!montageFolder.isEmpty()) windows->Session().Context().DisplayMontage.ProgramDir = montageFolder;
        if (!memoryFolder.isEmpty()) {
            // The headset's memory counts as the "MZ-QRX" drive while the headset presents it.
            TRemovableDrives& drives = windows->Session().Tools().Drives;
            drives.ScanMountedVolumes = false;
            drives.AddFolder(memoryFolder, QStringLiteral("MZ-QRX"), true);
        }
        WindowCreated();
        ASSERT_TRUE(QTest::qWaitFor([this] { return v->State.AppReady; }, 3000));
    }
    // Called once the window exists, before its start-up runs.
    virtual void WindowCreated() {}
    // Waits until the connection state shows `caption`.
    bool WaitState(const char* caption, int ms = 20000) {
        return QTest::qWaitFor([&] { return v->ConnectStatusText() == QLatin1String(caption); }, ms);
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << log.join(QLatin1Char('\n')).toStdString() << std::endl;
        windows.reset(); // the session and its link objects go with the windows
        host.Stop();
    }

    QTemporaryDir dataFolder;
    RecordingDialogs dialogs; // questions answer No, messages are kept
    SimulatedHeadsetHost host;
    QString port;
    QString montageFolder; // where the program looks for "Montages" when set before StartProgram
    QString memoryFolder;  // the simulated headset's internal memory when set before StartProgram
    std::unique_ptr<AppWindows> windows;
    TViewer* v = nullptr;
    QStringList log; // what the window logged, printed when a test fails
};

} // namespace qrx
