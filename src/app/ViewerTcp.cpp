#include "app/ViewerTcp.h"

#include "app/CommandLine.h"
#include "session/SessionLink.h"
#include "app/ViewerRecording.h"
#include "app/ViewerWidgets.h"
#include "app/uFViewer.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "record/K_In_Outputs_Binary.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>

#include <algorithm>
#include <cmath>

namespace qrx {

namespace {

constexpr int kMemoLines = 2000;      // memos keep the latest lines only
constexpr int kPlaybackMarkEvery = 16; // playback sends every 16th record

QColor LampColour(TcpStatus::Lamp lamp) {
    switch (lamp) {
    case TcpStatus::Yellow: return QColor(0xFF, 0xFF, 0);
    case TcpStatus::Green: return QColor(0, 0x80, 0);
    case TcpStatus::Orange: return QColor(0xFF, 0xA5, 0);
    default: return QColor(0xC0, 0xC0, 0xC0);
    }
}

// "KEY=n" among the arguments: false when absent or not a whole number 0..65535.
bool PortArgument(const QStringList& arguments, const QString& key, quint16* port) {
    for (const QString& argument : arguments) {
        const QString upper = argument.toUpper();
        const qsizetype at = upper.indexOf(key);
        if (at < 0 || !upper.contains(QLatin1Char('='))) continue;
        QString value = upper.mid(at + key.size());
        value.remove(QLatin1Char('='));
        bool ok = false;
        const qlonglong n = value.trimmed().toLongLong(&ok);
        if (!ok || n < 0 || n > 65535) return false;
        *port = static_cast<quint16>(n);
        return true;
    }
    return false;
}

} // namespace

TViewerTcp::TViewerTcp(TViewer& viewer) : QObject(&viewer), v_(viewer), streamer_(*this) {
    BuildControls();
}

TViewerTcp::~TViewerTcp() { streamer_.TcpDeactivate(); }

void TViewerTcp::BuildControls() {
    auto* group = v_.TCP_RunCheckBox->parentWidget();
    auto* grid = qobject_cast<QGridLayout*>(group->layout());
    // Health data leave this computer only when the operator asks for it.
    AllInterfacesCheckBox = new QCheckBox(QStringLiteral("Allow other computers (listen on all network interfaces)"), group);
    AllInterfacesCheckBox->setObjectName(QStringLiteral("TCPAllInterfacesCheckBox"));
    AllInterfacesCheckBox->setToolTip(QStringLiteral("Off: only programs on this computer can receive the samples"));
    TCPServerCheckBox = new QCheckBox(QStringLiteral("Server view"), group);
    TCPServerCheckBox->setObjectName(QStringLiteral("TCPServerCheckBox"));
    TCPClientCheckBox = new QCheckBox(QStringLiteral("Client view"), group);
    TCPClientCheckBox->setObjectName(QStringLiteral("TCPClientCheckBox"));
    TCPServerCheckBox->setChecked(true);
    TCPClientCheckBox->setChecked(true);
    TCPIPComm_Shape = new TShape(group);
    TCPIPComm_Shape->setObjectName(QStringLiteral("TCPIPComm_Shape"));
    Label42 = new QLabel(QStringLiteral("Not Connected"), group);
    Label42->setObjectName(QStringLiteral("Label42"));
    TCP_BufferProgressBar = new QProgressBar(group);
    TCP_BufferProgressBar->setObjectName(QStringLiteral("TCP_BufferProgressBar"));
    TCP_BufferProgressBar->setRange(0, 100);
    TCP_BufferProgressBar->setTextVisible(false);
    TCP_BufferProgressBar->setMaximumHeight(10);
    TCP_BufferProgressBar->setVisible(false);
    auto* lampRow = new QHBoxLayout;
    lampRow->addWidget(TCPIPComm_Shape);
    lampRow->addWidget(Label42, 1);
    lampRow->addWidget(TCP_BufferProgressBar, 1);
    if (grid) {
        const int row = grid->rowCount();
        grid->addLayout(lampRow, row, 0, 1, 3);
        grid->addWidget(AllInterfacesCheckBox, row + 1, 0, 1, 3);
        grid->addWidget(TCPServerCheckBox, row + 2, 0);
        grid->addWidget(TCPClientCheckBox, row + 2, 1);
    }
    for (QPlainTextEdit* memo : {v_.TCPServerMemo, v_.TCPClientMemo}) memo->setMaximumBlockCount(kMemoLines);

    // Classification display: model names, latest outputs and quality of data.
    if (auto* panel = v_.ClassPanel; panel && panel->layout()) {
        ModelsLabel = new QLabel(QStringLiteral("No models loaded"), panel);
        ModelsLabel->setObjectName(QStringLiteral("TCPIPModelsLabel"));
        ModelsLabel->setWordWrap(true);
        ResultsLabel = new QLabel(panel);
        ResultsLabel->setObjectName(QStringLiteral("ZTResultsLabel"));
        ResultsLabel->setWordWrap(true);
        ZTSaveButton = new QPushButton(QStringLiteral("Save to File"), panel);
        ZTSaveButton->setObjectName(QStringLiteral("ZTSaveButton"));
        ZTSaveButton->setEnabled(false);
        panel->layout()->addWidget(ModelsLabel);
        auto* boxes = new QGridLayout;
        for (int k = 0; k < 4; ++k) {
            if (k < 3) {
                auto* box = new QComboBox(panel);
                box->setObjectName(QStringLiteral("TCPIPModelComboBox%1").arg(k + 1));
                box->setEnabled(false);
                boxes->addWidget(box, k, 0);
                TCPIPModelComboBox[static_cast<std::size_t>(k)] = box;
                connect(box, QOverload<int>::of(&QComboBox::activated), this, [this] { ClassifierChanged(); });
            } else {
                boxes->addWidget(new QLabel(QStringLiteral("QOD"), panel), k, 0);
            }
            auto* bar = new QProgressBar(panel);
            bar->setObjectName(QStringLiteral("ZTProgressPanel%1").arg(k + 1));
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setEnabled(false);
            boxes->addWidget(bar, k, 1);
            ZTProgressPanel[static_cast<std::size_t>(k)] = bar;
        }
        if (auto* box = qobject_cast<QVBoxLayout*>(panel->layout())) box->addLayout(boxes);
        panel->layout()->addWidget(ResultsLabel);
        ZTResultPlot = new QLabel(panel);
        ZTResultPlot->setObjectName(QStringLiteral("ZTResultPlot"));
        ZTResultPlot->setFixedSize(240, 100);
        panel->layout()->addWidget(ZTResultPlot);
        panel->layout()->addWidget(ZTSaveButton);
        if (auto* box = qobject_cast<QVBoxLayout*>(panel->layout())) box->addStretch(1);
        connect(ZTSaveButton, &QPushButton::clicked, this, &TViewerTcp::SaveResultsClick);
    }

    v_.TCP_RunCheckBox->setEnabled(true);
    v_.TCPFastCheckBox->setEnabled(true);
    connect(v_.TCP_RunCheckBox, &QCheckBox::toggled, this, &TViewerTcp::RunBoxToggled);
    connect(v_.TCP_QueryButton, &QPushButton::clicked, this, [this] {
        streamer_.QueryButtonClick();
        ShowButton();
    });
    connect(v_.TCPFastCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        streamer_.FastSocket = on;
        FollowFastSocket();
    });
    connect(TCPServerCheckBox, &QCheckBox::toggled, this, [this](bool on) { streamer_.ServerView = on; });
    connect(TCPClientCheckBox, &QCheckBox::toggled, this, [this](bool on) { streamer_.ClientView = on; });
}

void TViewerTcp::StartupArguments(const AppOptions& options) {
    quint16 in = TTcpStreamer::kDefaultInPort;
    quint16 out = TTcpStreamer::kDefaultOutPort;
    const bool inGiven = PortArgument(options.Arguments, QStringLiteral("TCPIN"), &in);
    const bool outGiven = PortArgument(options.Arguments, QStringLiteral("TCPOUT"), &out);
    if (inGiven) v_.TCPPortIn_LabeledEdit->setText(QString::number(in));
    if (outGiven) v_.TCPPortOut_LabeledEdit->setText(QString::number(out));
    if ((inGiven && outGiven) || options.Tcp) v_.TCP_RunCheckBox->setChecked(true);
}

void TViewerTcp::RunBoxToggled(bool on) {
    if (on) {
        // The edits are read when the connection is set up; invalid texts become the defaults.
        streamer_.InPort = TTcpStreamer::PortFromText(v_.TCPPortIn_LabeledEdit->text(), TTcpStreamer::kDefaultInPort);
        streamer_.OutPort = TTcpStreamer::PortFromText(v_.TCPPortOut_LabeledEdit->text(), TTcpStreamer::kDefaultOutPort);
        v_.TCPPortIn_LabeledEdit->setText(QString::number(streamer_.InPort));
        v_.TCPPortOut_LabeledEdit->setText(QString::number(streamer_.OutPort));
        streamer_.ListenOnAllInterfaces = AllInterfacesCheckBox->isChecked();
        streamer_.TcpActivate();
        streamer_.FastSocket = v_.TCPFastCheckBox->isChecked();
    } else {
        streamer_.TcpDeactivate();
    }
    FollowFastSocket();
    ShowButton();
}

void TViewerTcp::FollowFastSocket() {
    // Fast Socket sends each sample on its own; the link hands it over without
    // waiting for the next drain of its queue, or the socket saves nothing.
    v_.Link()->SetPromptDelivery(streamer_.IsActive() && streamer_.FastSocket);
}

void TViewerTcp::ShowButton() {
    static const char* const captions[] = {"Connect", "Start", "Stop"};
    const int tag = std::clamp(streamer_.QueryButtonTag, 0, 2);
    v_.TCP_QueryButton->setText(QLatin1String(captions[tag]));
    v_.TCP_QueryButton->setProperty("Tag", tag);
    const bool active = streamer_.IsActive();
    v_.TCP_QueryButton->setEnabled(active);
    // The ports are fixed while a connection is being made or used.
    const bool editable = active && tag == 0;
    v_.TCPPortIn_LabeledEdit->setEnabled(editable || !active);
    v_.TCPPortOut_LabeledEdit->setEnabled(editable || !active);
    AllInterfacesCheckBox->setEnabled(!active);
}

void TViewerTcp::OnSample(const SampleVectors& sample) {
    if (armedTrigger_ != 0 && sample.Trigger == armedTrigger_) {
        armedTrigger_ = 0;
        QString error;
        if (!v_.StartRecordingNow(&error)) ClientMemo(error);
    }
    if (!streamer_.IsActive()) return;
    bool marked;
    if (PlayingFile()) {
        marked = playedSamples_ % kPlaybackMarkEvery == 0;
        ++playedSamples_;
    } else {
        // Live: send once per batch of packets drained together.
        marked = !v_.Link() || v_.Link()->LastInBatch();
        playedSamples_ = 0;
    }
    std::array<float, tcp::kChannels> values{};
    std::copy_n(sample.Raw.begin(), std::min<std::size_t>(values.size(), sample.Raw.size()), values.begin());
    streamer_.QueueEegSample(static_cast<float>(sample.PacketTicks / 1800.0), values, static_cast<float>(sample.Trigger),
                             marked);
}

void TViewerTcp::HousekeepingTick() {
    if (!v_.TCP_RunCheckBox->isChecked() && !streamer_.IsActive() && !streamer_.ReconnectPending) {
        TCP_BufferProgressBar->setVisible(false);
        return;
    }
    const TcpStatus status = streamer_.TcpStatusTick();
    TCPIPComm_Shape->SetBrushColor(LampColour(status.lamp));
    Label42->setText(status.text);
    TCP_BufferProgressBar->setVisible(status.bufferVisible);
    if (status.bufferVisible) {
        TCP_BufferProgressBar->setValue(status.bufferPercent);
        TCP_BufferProgressBar->setToolTip(status.bufferHint);
    }
    ShowButton();
}

void TViewerTcp::DisplayTick() {
    if (streamer_.IsActive() && streamer_.StreamState == TTcpStreamer::StreamData) streamer_.ArmReceive();
}

void TViewerTcp::PlaybackStarted() {
    if (!streamer_.IsActive()) return;
    streamer_.QueryButtonTag = 0; // Connect
    streamer_.QueryButtonClick();
    ShowButton();
}

void TViewerTcp::PlaybackStopped() {
    if (!streamer_.IsActive()) return;
    streamer_.QueryButtonTag = 2; // Stop
    streamer_.QueryButtonClick();
    ShowButton();
}

// ---------------------------------------------------------------- what the engine asks of the window

QString TViewerTcp::Caption() const { return v_.windowTitle(); }

QStringList TViewerTcp::SensorLabels() const {
    const TDefPar& dp = DefPar();
    QStringList labels;
    for (int i = 1; i <= dp.NumSensors && i < static_cast<int>(dp.SensorLabels.size()); ++i)
        labels << dp.SensorLabels[static_cast<std::size_t>(i)];
    return labels;
}

int TViewerTcp::SampleRate() const { return v_.Session().Rate(); }
// Live: the headset's calibration has been applied; playback: the file's header has.
bool TViewerTcp::FileHeaderLoaded() const { return v_.State.CalibrationDone || v_.State.Playing != PlaybackKind::Live; }
bool TViewerTcp::AcquisitionRunning() const { return v_.Session().Running(); }
bool TViewerTcp::PlayingFile() const { return v_.RGroup_Source->ItemIndex() == 1 && v_.Session().Running(); }
bool TViewerTcp::RecordingRunning() const { return v_.RecordingRunning(); }
bool TViewerTcp::RecordingBusy() const { return armedTrigger_ != 0 || v_.RecordingBusy(); }

void TViewerTcp::StopRecording() {
    armedTrigger_ = 0;
    v_.StopRecordingNow();
}

void TViewerTcp::SetRecordingFileName(const QString& name) {
    // A bare name (checked by the engine) inside the folder of the current recording name.
    ViewerRecording& rec = v_.Recording();
    const QString folder = v_.RecordingFolder.isEmpty() ? QFileInfo(rec.RecordName).path() : v_.RecordingFolder;
    rec.SetRecordName(QDir(folder).filePath(QFileInfo(name).completeBaseName()));
    v_.RecFlNameEdit->setText(QFileInfo(name).completeBaseName());
}

void TViewerTcp::StartRecording(int trigger, int limitSeconds) {
    v_.RecOnTrigCheckBox->setChecked(trigger != 0);
    if (trigger != 0) v_.RecOnTrigSpinEdit->setValue(trigger);
    v_.Rec_CheckBox->setChecked(limitSeconds > 0);
    if (limitSeconds > 0) {
        v_.RecH_SpinEdit->setValue(limitSeconds / 3600);
        v_.RecMin_SpinEdit->setValue(limitSeconds / 60 % 60);
        v_.RecSec_SpinEdit->setValue(limitSeconds % 60);
    }
    v_.Recorder().RecordTimeLimit = limitSeconds > 0 ? limitSeconds : -1;
    if (trigger != 0) {
        armedTrigger_ = trigger;
        return;
    }
    QString error;
    if (!v_.StartRecordingNow(&error)) ClientMemo(error);
}

double TViewerTcp::NowSeconds() const { return v_.State.PacketTime / 1800.0; }

void TViewerTcp::ClientMemo(const QString& text) { v_.TCPClientMemo->appendPlainText(text); }
void TViewerTcp::ServerMemo(const QString& text) { v_.TCPServerMemo->appendPlainText(text); }

void TViewerTcp::StatusText(const QString& text) {
    Label42->setText(text);
    if (v_.OnLog) v_.OnLog(QStringLiteral("TCP: ") + text);
}

void TViewerTcp::ErrorBox(const QString& text) {
    if (v_.OnLog) v_.OnLog(QStringLiteral("TCP: ") + text);
    Dialogs().ShowMessage(MessageKind::Error, text, QStringLiteral("QRX-Streamer"));
}

void TViewerTcp::Warning(const QString& text) {
    if (v_.OnLog) v_.OnLog(QStringLiteral("TCP: ") + text);
    Dialogs().ShowMessage(MessageKind::Warning, text, QStringLiteral("QRX-Streamer"));
}

void TViewerTcp::SetHeadsetListEnabled(bool on) { v_.HSComboBox->setEnabled(on && !v_.Session().Running()); }

void TViewerTcp::AppendErrorLog(const QStringList& lines) { v_.Recorder().ErrorLogList << lines; }

void TViewerTcp::ActiveChanged(bool active) {
    // The engine closes and re-opens the connection by itself when a client goes away.
    if (v_.TCP_RunCheckBox->isChecked() != active) {
        const QSignalBlocker block(v_.TCP_RunCheckBox);
        v_.TCP_RunCheckBox->setChecked(active);
    }
    if (!active) {
        TCPIPComm_Shape->SetBrushColor(LampColour(TcpStatus::Silver));
        TCP_BufferProgressBar->setVisible(false);
    }
    ShowButton();
}

void TViewerTcp::ClassifierChanged() {
    if (!ModelsLabel) return;
    const QStringList& models = streamer_.ModelNames;
    ModelsLabel->setText(models.isEmpty() ? QStringLiteral("No models loaded")
                                          : QStringLiteral("Models: ") + models.join(QStringLiteral(", ")));
    ZTSaveButton->setEnabled(!models.isEmpty());
    const int n = static_cast<int>(models.size());
    if (models != shownModels_) {
        // A new model list: every box lists the models, box k selects model k when there is one.
        shownModels_ = models;
        for (int k = 0; k < 3; ++k) {
            QComboBox* box = TCPIPModelComboBox[static_cast<std::size_t>(k)];
            box->clear();
            box->addItems(models);
            box->setCurrentIndex(k < n ? k : -1);
            box->setEnabled(k == 0 ? n > 0 : n > k);
            ZTProgressPanel[static_cast<std::size_t>(k)]->setEnabled(k == 0 ? n > 0 : n > k);
        }
        ZTProgressPanel[3]->setEnabled(n > 0);
    }
    if (streamer_.Results.empty() || models.isEmpty()) {
        ResultsLabel->clear();
        return;
    }
    const auto& r = streamer_.LatestResult;
    // Outputs above 1 show as 1 (100 %).
    auto percent = [](float value) {
        return std::isfinite(value) ? static_cast<int>(std::nearbyint(std::clamp(value, 0.0f, 1.0f) * 100)) : 0;
    };
    for (int k = 0; k < 3; ++k) {
        const int model = TCPIPModelComboBox[static_cast<std::size_t>(k)]->currentIndex();
        if (model >= 0 && model < n && model + 1 < tcp::kResultWidth)
            ZTProgressPanel[static_cast<std::size_t>(k)]->setValue(percent(r[static_cast<std::size_t>(model + 1)]));
    }
    if (n + 1 < tcp::kResultWidth) ZTProgressPanel[3]->setValue(percent(r[static_cast<std::size_t>(n + 1)]));
    QStringList lines;
    lines << QStringLiteral("t = ") + QString::number(r[0], 'f', 1) + QStringLiteral(" s");
    for (int i = 0; i < n && i + 1 < tcp::kResultWidth; ++i)
        lines << models[i] + QStringLiteral(": ") + QString::number(std::min(r[i + 1], 1.0f) * 100.0, 'f', 0) + QLatin1Char('%');
    if (n + 1 < tcp::kResultWidth)
        lines << QStringLiteral("QOD: ") + QString::number(std::min(r[n + 1], 1.0f) * 100.0, 'f', 0) + QLatin1Char('%');
    ResultsLabel->setText(lines.join(QLatin1Char('\n')));
    DrawResults();
}

void TViewerTcp::DrawResults() {
    if (!ZTResultPlot) return;
    const QSize size = ZTResultPlot->size();
    QPixmap pix(size);
    pix.fill(Qt::white);
    QPainter p(&pix);
    const auto& results = streamer_.Results;
    const int shown = static_cast<int>(std::min<std::size_t>(results.size(), static_cast<std::size_t>(size.width())));
    const std::size_t first = results.size() - static_cast<std::size_t>(shown);
    const int n = static_cast<int>(streamer_.ModelNames.size());
    static const QColor colours[] = {Qt::blue, Qt::red, Qt::darkGreen, Qt::magenta, Qt::darkCyan, Qt::darkYellow};
    // Values 0..1 from the bottom to the top; the quality of data in grey.
    for (int trace = 1; trace <= n + 1 && trace < tcp::kResultWidth; ++trace) {
        p.setPen(trace <= n ? colours[(trace - 1) % 6] : QColor(Qt::gray));
        QPolygon line;
        for (int i = 0; i < shown; ++i) {
            const float v = results[first + static_cast<std::size_t>(i)][static_cast<std::size_t>(trace)];
            const double y = std::isfinite(v) ? std::clamp(static_cast<double>(v), 0.0, 1.0) : 0.0;
            line << QPoint(i, static_cast<int>(std::nearbyint((1.0 - y) * (size.height() - 1))));
        }
        if (line.size() == 1)
            p.drawPoint(line.first());
        else
            p.drawPolyline(line);
    }
    p.end();
    ZTResultPlot->setPixmap(pix);
}

void TViewerTcp::SaveResultsClick() {
    const QString name = QFileDialog::getSaveFileName(&v_, QStringLiteral("Save to File"), QString(),
                                                      QStringLiteral("CSV (*.csv)"));
    if (name.isEmpty()) return;
    QString error;
    if (!streamer_.SaveResults(name, &error)) ErrorBox(error);
}

} // namespace qrx
