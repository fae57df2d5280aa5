#include "app/AppWindows.h"

#include "app/AppSettings.h"
#include "app/ViewerMarks.h"
#include "app/ViewerWidgets.h"
#include <QComboBox>
#include <array>
#include <QFile>
#include <QFileInfo>
#include "dsp/K_montage.h"
#include "platform/SessionSettings.h"
#include "session/SessionExport.h"
#include "record/RecordControl.h"
#include "record/SubjectRecords.h"
#include "session/SessionRecording.h"
#include "app/ViewerPlot.h"
#include "app/ViewerRecording.h"
#include "app/uFViewer.h"
#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QCheckBox>
#include <QPushButton>
#include "session/AcqSession.h"
#include "session/SessionTools.h"
#include "platform/Clock.h"
#include "model/K_Defpar.h"

#include <algorithm>
#include "windows/SimpMsg.h"
#include "windows/fusdcard.h"
#include "windows/uF_edf.h"
#include "windows/ufAccel.h"
#include "windows/ufCalUserView.h"
#include "windows/ufCaliView.h"
#include "windows/ufComStat.h"
#include "windows/ufCommCntr.h"
#include "windows/ufMath.h"
#include "windows/ufValidate.h"

namespace qrx {

AppWindows::AppWindows(const AppOptions& options) {
    // Recordings named on the Record tab or by a TCP client go to the recordings folder.
    session_ = std::make_unique<TAcqSession>(options.Folders);
    viewer_ = std::make_unique<TViewer>(options, *session_, this);
    TSessionTools& tools = session_->Tools();
    auto calibrate = std::make_unique<TfrmCalibrate>();
    calibrate->Bind(tools.CalMemory);
    auto commCntr = std::make_unique<TfrmCommCntr>();
    commCntr->Bind(tools.CommCentre);
    auto calUser = std::make_unique<TfrmCalUserView>();
    calUser->Bind(tools.CalManager);
    calUser->SetBinaryWindow(calibrate.get());
    QObject::connect(commCntr.get(), &TfrmCommCntr::CalibrationsRequested, calUser.get(), &QWidget::show);
    others_[Calibrate] = std::move(calibrate);
    others_[CommCntr] = std::move(commCntr);
    others_[CalUserView] = std::move(calUser);
    auto memoryWindow = std::make_unique<TQRX_SD>(tools.Memory, tools.Conversion);
    BindMemoryWindow(*memoryWindow);
    others_[QrxSd] = std::move(memoryWindow);
    others_[Edf] = std::make_unique<TEDF_Form>();
    auto fft = std::make_unique<TFMath>(session_->Analyses().Psd);
    // The spectrum's line list names the plot lines by their montage rows and follows the montage.
    auto captions = [session = session_.get(), window = fft.get()] {
        window->SetLineCaptions(session->Context().DisplayMontage.PlotCaptions().mid(0, MaxSensors));
    };
    captions();
    QObject::connect(&viewer_->Plot(), &ViewerPlot::LinesChanged, fft.get(), captions);
    others_[Math] = std::move(fft);
    auto comStats = std::make_unique<TFrmComStats>();
    comStats->Bind(tools.CommStats);
    if (auto* centre = qobject_cast<TfrmCommCntr*>(others_[CommCntr].get()))
        QObject::connect(centre, &TfrmCommCntr::CommStatsRequested, comStats.get(), &QWidget::show);
    others_[ComStats] = std::move(comStats);
    auto accel = std::make_unique<TAccel>(session_->Analyses().Accel);
    // "Accel ON" checks the main window's 3D Accel "Display" box with it.
    QObject::connect(accel.get(), &TAccel::RunToggled, &viewer_->Plot(), &ViewerPlot::SetAccelDisplay);
    others_[Accel] = std::move(accel);
    auto validate = std::make_unique<TfrmValidate>();
    validate->Bind(tools.Validation, Clock());
    // The shield test lists the sensors and the reference of the model in use.
    auto showHeadset = [session = session_.get(), window = validate.get()] {
        const TDefPar& dp = session->Context().Definition;
        QStringList labels = session->SensorLabels();
        labels << dp.SensorLabels[static_cast<std::size_t>(std::clamp(dp.NumSensors + 1, 0, 26))];
        window->SetHeadset(labels, dp.NumSensors, session->Rate());
    };
    showHeadset();
    QObject::connect(session_.get(), &TAcqSession::ModelApplied, validate.get(), showHeadset);
    QObject::connect(session_.get(), &TAcqSession::RateAdopted, validate.get(), showHeadset);
    others_[Validate] = std::move(validate);
    others_[SimpleMsg] = std::make_unique<TSimpleMsg>();
    if (options.UseSettings) BindSettings();
}

void AppWindows::BindMemoryWindow(TQRX_SD& window) {
    TAcqSession& session = *session_;
    const QString data = session.Context().Folders().Data;
    window.StartLogName = QDir(data).filePath(QStringLiteral("sd_log.txt"));
    // With the headset linked and reporting its memory, the headset erases it itself.
    window.EraseByCommand = [&session] { return session.EraseMemoryByCommand(); };
    // A conversion takes the main window's header choices and subject records.
    window.ConversionSettings = [this, &session] {
        TSdConvertSettings settings;
        settings.Header = session.Recording().HeaderSource();
        settings.Subject = session.Recording().Subject;
        if (viewer_) settings.Header.Caption = viewer_->windowTitle();
        return settings;
    };
    // Each converted session goes through the program's one export path, in the formats checked here.
    window.OnSessionConverted = [&window, data](const TSdConvertResult& result) {
        ExportRequest request;
        request.Settings.LogFolder = data;
        request.Files = {result.BinaryName};
        const std::array<bool, 4> formats = window.Formats();
        for (int i = 0; i < 4; ++i) request.Settings.FormatChecked[std::size_t(i)] = formats[std::size_t(i)];
        request.Yield = [](double) { QCoreApplication::processEvents(); };
        request.Messages = DialogsSink();
        request.ConfirmOverwrite = DialogsConfirm();
        const ExportResult exported = ExportRecordings(request);
        if (!exported.Ok && !exported.Error.isEmpty())
            Dialogs().ShowMessage(MessageKind::Error, exported.Error, QStringLiteral("Internal Memory Interface"));
        window.ExportFinished(QStringList{result.BinaryName} + exported.Written);
    };
    window.ClearRecordTimeLimit = [this] {
        if (viewer_) viewer_->Recording().ClearTimeLimit();
    };
}

// The main window's entries that are no plain control property: the event
// list, the output formats, the montage in use and the port.
void AppWindows::BindViewerValues(TWindowSettings& ws, TViewer& viewer) {
    TViewer* v = &viewer;
    ws.AddList(QStringLiteral("RecCommComboBox.Items"), [v] { return v->Marks().Entries(); },
               [v](const QStringList& entries) { v->Marks().SetEntries(entries); });
    ws.AddStoredValue(QStringLiteral("RecFormatCheckGr"), [v] { return FormatChecksText(v->Recording().Formats()); },
                      [v](const QString& text) {
                          std::array<bool, 4> checked = v->Recording().Formats();
                          ApplyFormatChecksText(text, checked);
                          v->Recording().SetFormats(checked);
                      });
    // "BIDS": the dataset's folder is asked once and kept here.
    ws.AddStoredValue(QStringLiteral("BidsRoot"), [v] { return v->Recording().BidsRoot(); },
                      [v](const QString& root) { v->Recording().SetBidsRoot(root); });
    ws.AddStoredValue(QStringLiteral("BidsTask"), [v] { return v->Recording().BidsTask(); },
                      [v](const QString& task) { v->Recording().SetBidsTask(task); });
    ws.AddStoredValue(QStringLiteral("BidsFormat"), [v] { return v->Recording().Bids() ? QStringLiteral("1") : QStringLiteral("0"); },
                      [v](const QString& on) { v->Recording().SetBids(on == QLatin1String("1") && !v->Recording().BidsRoot().isEmpty()); });
    TMontage& montage = viewer.Session().Context().DisplayMontage;
    ws.AddStoredValue(QStringLiteral("Montage"), [&montage] { return montage.FileName; }, [&montage](const QString& file) {
        // The operator's own montage comes back; a headset default is loaded with the model anyway.
        if (file.isEmpty() || montage.DefaultLoad || !QFileInfo(file).isFile()) return;
        montage.LoadMontage(file);
    });
    ws.AddStoredValue(QStringLiteral("COM PORT NUM"), [v] { return ComPortSettingText(v->SelectedPort()); },
                      [v](const QString& text) { v->State.PreferredPortNumber = PreferredPortFromText(text); });
    // Port names without a number in "COM" form (/dev/ttyUSB0) come back by their name.
    ws.AddStoredValue(QStringLiteral("PORT NAME"), [v] { return v->SelectedPort(); },
                      [v](const QString& name) { v->State.PreferredPortName = name; });
}

void AppWindows::BindSettings() {
    const QString folder = session_->Context().Folders().Data;
    const QString file = DefaultSettingsPath(QCoreApplication::applicationFilePath(), folder);
    // A first start (no settings yet) offers the raw EDF+ output in both format groups.
    if (!QFile::exists(file)) {
        std::array<bool, 4> formats = viewer_->Recording().Formats();
        formats[2] = true;
        viewer_->Recording().SetFormats(formats);
        if (auto* memory = qobject_cast<TQRX_SD*>(Window(QrxSd))) memory->RecFormatCheckGroup[2]->setChecked(true);
    }
    settings_ = std::make_unique<AppSettings>(file, ResetBufferPath(folder));
    if (!settings_->LoadResult().Ok())
        Dialogs().ShowMessage(MessageKind::Warning, settings_->LoadResult().Message, QStringLiteral("QRX-Streamer"));
    settings_->Bind(viewer_.get(), QStringLiteral("Viewer"), [viewer = viewer_.get()](TWindowSettings& ws) { BindViewerValues(ws, *viewer); });
    const std::pair<Index, const char*> sections[] = {{ComStats, "FrmComStats"}, {CalUserView, "frmCalUserView"},
                                                      {Calibrate, "frmCalibrate"}};
    for (const auto& [index, name] : sections) settings_->Bind(Window(index), QLatin1String(name));
    // The stored values of the other windows: the control centre's port, the memory
    // window's formats, the subject's sex.
    TCommCntrCore& centre = session_->Tools().CommCentre;
    settings_->Bind(Window(CommCntr), QStringLiteral("frmCommCntr"), [&centre](TWindowSettings& ws) {
        ws.AddStoredValue(QStringLiteral("LastComPort"), [&centre] { return centre.LastSelectedPort(); },
                          [&centre](const QString& port) { centre.RestoreLastPort(port); });
    });
    if (auto* memory = qobject_cast<TQRX_SD*>(Window(QrxSd)))
        settings_->Bind(memory, QStringLiteral("QRX_SD"), [memory](TWindowSettings& ws) {
            ws.AddStoredValue(QStringLiteral("RecFormat"), [memory] { return memory->RecFormatText(); },
                              [memory](const QString& text) { memory->SetRecFormatText(text); });
        });
    if (auto* edf = qobject_cast<TEDF_Form*>(Window(Edf)))
        settings_->Bind(edf, QStringLiteral("EDF_Form"), [edf](TWindowSettings& ws) {
            ws.AddInt(QStringLiteral("P_Gender_RadioGroup.ItemIndex"), [edf] { return edf->Records().SexItem; }, [edf](int sex) {
                if (sex < SexFemale || sex > SexUnknown) return;
                TSubjectRecords records = edf->Records();
                records.SexItem = sex;
                edf->SetRecords(records);
            });
            ws.AddStoredValue(QStringLiteral("myitem"), [] { return QStringLiteral("1"); }, [](const QString&) {});
        });
    TViewer* viewer = viewer_.get();
    QObject::connect(viewer, &TViewer::Closed, viewer, [this] {
        QString message;
        if (!settings_->Save(&message) && !message.isEmpty())
            Dialogs().ShowMessage(MessageKind::Warning, message, QStringLiteral("QRX-Streamer"));
    });
    viewer->SetResetAction([this, viewer] {
        // The reset closes the program; a recording is stopped with its own button first.
        if (viewer->RecordingBusy()) return;
        QString message;
        const bool close = settings_->Reset([viewer] {
            if (viewer->Session().Running()) viewer->Session().StopAcquisition();
        }, &message);
        if (!message.isEmpty()) Dialogs().ShowMessage(MessageKind::Warning, message, QStringLiteral("QRX-Streamer"));
        if (close) viewer->close();
    });
}

AppWindows::~AppWindows() {
    // The main window goes last: the others may still refer to it.
    for (auto it = others_.rbegin(); it != others_.rend(); ++it) it->reset();
    viewer_.reset();
    session_.reset();
}

void AppWindows::HideAll() {
    for (auto& w : others_)
        if (w) w->hide();
}

} // namespace qrx
