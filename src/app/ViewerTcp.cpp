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

} // namespace

TViewerTcp::TViewerTcp(TViewer& viewer) : QObject(&viewer), v_(viewer), core_(viewer.Session().Tcp()) {
    BuildControls();
    core_.WindowCaption = v_.windowTitle();
    connect(&core_, &TSessionTcp::ClientText, v_.TCPClientMemo, &QPlainTextEdit::appendPlainText);
    connect(&core_, &TSessionTcp::ServerText, v_.TCPServerMemo, &QPlainTextEdit::appendPlainText);
    connect(&core_, &TSessionTcp::Status, Label42, &QLabel::setText);
    connect(&core_, &TSessionTcp::StatusShown, this, &TViewerTcp::ShowStatus);
    connect(&core_, &TSessionTcp::Idle, this, [this] { TCP_BufferProgressBar->setVisible(false); });
    connect(&core_, &TSessionTcp::Activity, this, &TViewerTcp::ShowActive);
    connect(&core_, &TSessionTcp::ButtonChanged, this, &TViewerTcp::ShowButton);
    connect(&core_, &TSessionTcp::ClassifierUpdated, this, &TViewerTcp::ClassifierChanged);
    connect(&core_, &TSessionTcp::HeadsetListEnabled, this,
            [this](bool on) { v_.HSComboBox->setEnabled(on && !v_.Session().Running()); });
    connect(&core_, &TSessionTcp::RecordingNamed, this, [this](const QString& base) { v_.RecFlNameEdit->setText(base); });
    connect(&core_, &TSessionTcp::RecordingDisarmed, this, [this] { v_.RecOnTrigCheckBox->setChecked(false); });
    connect(&core_, &TSessionTcp::RecordingRequested, this, [this](int trigger, int limitSeconds) {
        v_.RecOnTrigCheckBox->setChecked(trigger != 0);
        if (trigger != 0) v_.RecOnTrigSpinEdit->setValue(trigger);
        v_.Rec_CheckBox->setChecked(limitSeconds > 0);
        if (limitSeconds > 0) {
            v_.RecH_SpinEdit->setValue(limitSeconds / 3600);
            v_.RecMin_SpinEdit->setValue(limitSeconds / 60 % 60);
            v_.RecSec_SpinEdit->setValue(limitSeconds % 60);
        }
        v_.Recorder().RecordTimeLimit = limitSeconds > 0 ? limitSeconds : -1;
    });
}

TViewerTcp::~TViewerTcp() {
    core_.disconnect(this);
    core_.Deactivate();
}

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
    connect(v_.TCP_QueryButton, &QPushButton::clicked, this, [this] { core_.QueryButton(); });
    connect(v_.TCPFastCheckBox, &QCheckBox::toggled, this, [this](bool on) { core_.SetFastSocket(on); });
    connect(TCPServerCheckBox, &QCheckBox::toggled, this, [this](bool on) { core_.Streamer().ServerView = on; });
    connect(TCPClientCheckBox, &QCheckBox::toggled, this, [this](bool on) { core_.Streamer().ClientView = on; });
}

void TViewerTcp::StartupArguments(const AppOptions& options) {
    quint16 in = TTcpStreamer::kDefaultInPort;
    quint16 out = TTcpStreamer::kDefaultOutPort;
    const bool inGiven = TcpPortArgument(options.Arguments, QStringLiteral("TCPIN"), &in) == PortArgument::Given;
    const bool outGiven = TcpPortArgument(options.Arguments, QStringLiteral("TCPOUT"), &out) == PortArgument::Given;
    if (inGiven) v_.TCPPortIn_LabeledEdit->setText(QString::number(in));
    if (outGiven) v_.TCPPortOut_LabeledEdit->setText(QString::number(out));
    if ((inGiven && outGiven) || options.Tcp) v_.TCP_RunCheckBox->setChecked(true);
}

void TViewerTcp::RunBoxToggled(bool on) {
    if (on) {
        // The edits are read when the connection is set up; invalid texts become the defaults.
        const quint16 in = TTcpStreamer::PortFromText(v_.TCPPortIn_LabeledEdit->text(), TTcpStreamer::kDefaultInPort);
        const quint16 out = TTcpStreamer::PortFromText(v_.TCPPortOut_LabeledEdit->text(), TTcpStreamer::kDefaultOutPort);
        v_.TCPPortIn_LabeledEdit->setText(QString::number(in));
        v_.TCPPortOut_LabeledEdit->setText(QString::number(out));
        core_.WindowCaption = v_.windowTitle();
        core_.Activate(in, out, AllInterfacesCheckBox->isChecked(), v_.TCPFastCheckBox->isChecked());
    } else {
        core_.Deactivate();
    }
    ShowButton();
}

void TViewerTcp::ShowButton() {
    static const char* const captions[] = {"Connect", "Start", "Stop"};
    const TTcpStreamer& streamer = core_.Streamer();
    const int tag = std::clamp(streamer.QueryButtonTag, 0, 2);
    v_.TCP_QueryButton->setText(QLatin1String(captions[tag]));
    v_.TCP_QueryButton->setProperty("Tag", tag);
    const bool active = streamer.IsActive();
    v_.TCP_QueryButton->setEnabled(active);
    // The ports are fixed while a connection is being made or used.
    const bool editable = active && tag == 0;
    v_.TCPPortIn_LabeledEdit->setEnabled(editable || !active);
    v_.TCPPortOut_LabeledEdit->setEnabled(editable || !active);
    AllInterfacesCheckBox->setEnabled(!active);
}

void TViewerTcp::ShowStatus(const TcpStatus& status) {
    TCPIPComm_Shape->SetBrushColor(LampColour(status.lamp));
    Label42->setText(status.text);
    TCP_BufferProgressBar->setVisible(status.bufferVisible);
    if (status.bufferVisible) {
        TCP_BufferProgressBar->setValue(status.bufferPercent);
        TCP_BufferProgressBar->setToolTip(status.bufferHint);
    }
}

void TViewerTcp::ShowActive(bool active) {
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
    const TTcpStreamer& streamer = core_.Streamer();
    const QStringList& models = streamer.ModelNames;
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
    if (streamer.Results.empty() || models.isEmpty()) {
        ResultsLabel->clear();
        return;
    }
    const auto& r = streamer.LatestResult;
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
    const TTcpStreamer& streamer = core_.Streamer();
    const QSize size = ZTResultPlot->size();
    QPixmap pix(size);
    pix.fill(Qt::white);
    QPainter p(&pix);
    const auto& results = streamer.Results;
    const int shown = static_cast<int>(std::min<std::size_t>(results.size(), static_cast<std::size_t>(size.width())));
    const std::size_t first = results.size() - static_cast<std::size_t>(shown);
    const int n = static_cast<int>(streamer.ModelNames.size());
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
    if (!core_.Streamer().SaveResults(name, &error)) core_.ErrorBox(error);
}

} // namespace qrx
