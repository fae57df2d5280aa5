/*
 * Builds the TCP/IP tab and a classifier panel, and ties both to the session's TCP control (core_)
 * and its streamer. The constructor relays the control's signals to the widgets: text goes to the
 * two memos and the status label, status goes to the lamp and buffer bar, and activity and button
 * state go to the run box and query button. Ticking the run box activates the control with the
 * ports read from the edits; unticking it deactivates the control. The classifier panel reads the
 * streamer's model names and results, shows the latest outputs as bars and text, draws recent
 * results over the trigger log, and saves or resets them.
 */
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

// setMaximumBlockCount below enforces this cap: once a memo holds 2000 lines, each appended line
// drops the oldest one.
constexpr int kMemoLines = 2000;      // memos keep the latest lines only
constexpr int kPlaybackMarkEvery = 16; // playback sends every 16th record

// Any lamp other than yellow, green or orange, Silver included, falls to the default silver grey.
QColor LampColour(TcpStatus::Lamp lamp) {
    switch (lamp) {
    case TcpStatus::Yellow: return QColor(0xFF, 0xFF, 0);
    case TcpStatus::Green: return QColor(0, 0x80, 0);
    case TcpStatus::Orange: return QColor(0xFF, 0xA5, 0);
    default: return QColor(0xC0, 0xC0, 0xC0);
    }
}

} // namespace

// The page and panel are built before the connects because the connects target the memos and
// Label42, which must already exist.
TViewerTcp::TViewerTcp(TViewer& viewer) : QObject(&viewer), v_(viewer), core_(viewer.Session().Tcp()) {
    BuildPage();
    BuildClassifierPanel();
    core_.WindowCaption = v_.windowTitle();
    connect(&core_, &TSessionTcp::ClientText, TCPClientMemo, &QPlainTextEdit::appendPlainText);
    connect(&core_, &TSessionTcp::ServerText, TCPServerMemo, &QPlainTextEdit::appendPlainText);
    connect(&core_, &TSessionTcp::Status, Label42, &QLabel::setText);
    connect(&core_, &TSessionTcp::StatusShown, this, &TViewerTcp::ShowStatus);
    // Idle only hides the buffer bar; a later status with bufferVisible set shows it again.
    connect(&core_, &TSessionTcp::Idle, this, [this] { TCP_BufferProgressBar->setVisible(false); });
    connect(&core_, &TSessionTcp::Activity, this, &TViewerTcp::ShowActive);
    connect(&core_, &TSessionTcp::ButtonChanged, this, &TViewerTcp::ShowButton);
    connect(&core_, &TSessionTcp::ClassifierUpdated, this, &TViewerTcp::ClassifierChanged);
}

// Disconnecting first means any signal that Deactivate emits no longer reaches this object's slots
// or its lambdas.
TViewerTcp::~TViewerTcp() {
    core_.disconnect(this);
    core_.Deactivate();
}

void TViewerTcp::BuildPage() {
    page_ = Named(new QWidget, "TCPTab");
    auto* row = new QHBoxLayout(page_);
    row->setContentsMargins(4, 4, 4, 4);
    auto* group = Named(new QGroupBox(QStringLiteral("TCP/IP"), page_), "TCPGroupBox");
    options_ = new QGridLayout(group);
    options_->setVerticalSpacing(2);
    TCP_RunCheckBox = Named(new QCheckBox(QStringLiteral("Activate TCP/IP Socket"), group), "TCP_RunCheckBox");
    // These port texts are only proposals: RunBoxToggled parses them when streaming starts and
    // writes the parsed ports back into the edits.
    TCPPortOut_LabeledEdit = Named(new QLineEdit(QStringLiteral("8944"), group), "TCPPortOut_LabeledEdit");
    TCPPortIn_LabeledEdit = Named(new QLineEdit(QStringLiteral("8844"), group), "TCPPortIn_LabeledEdit");
    TCPPortOut_LabeledEdit->setMaximumWidth(70);
    TCPPortIn_LabeledEdit->setMaximumWidth(70);
    TCP_QueryButton = Named(new QPushButton(QStringLiteral("Connect"), group), "TCP_QueryButton");
    TCP_QueryButton->setAutoDefault(false);
    // The button stays disabled until ShowButton sees the streamer active.
    TCP_QueryButton->setEnabled(false);
    PlotUpdateCheckBox = Named(new QCheckBox(QStringLiteral("Disable Viewer"), group), "PlotUpdateCheckBox");
    TCPFastCheckBox = Named(new QCheckBox(QStringLiteral("Fast Socket"), group), "TCPFastCheckBox");
    options_->addWidget(TCP_RunCheckBox, 0, 0, 1, 2);
    options_->addWidget(new QLabel(QStringLiteral("Server Outport :"), group), 1, 0);
    options_->addWidget(TCPPortOut_LabeledEdit, 1, 1);
    options_->addWidget(new QLabel(QStringLiteral("Client Inport:"), group), 2, 0);
    options_->addWidget(TCPPortIn_LabeledEdit, 2, 1);
    options_->addWidget(TCP_QueryButton, 0, 2);
    options_->addWidget(PlotUpdateCheckBox, 1, 2);
    options_->addWidget(TCPFastCheckBox, 2, 2);

    // Health data leave this computer only when the operator asks for it.
    AllInterfacesCheckBox = Named(new QCheckBox(QStringLiteral("Allow other computers (listen on all network interfaces)"), group),
                                  "TCPAllInterfacesCheckBox");
    AllInterfacesCheckBox->setToolTip(QStringLiteral("Off: only programs on this computer can receive the samples"));
    TCPServerCheckBox = Named(new QCheckBox(QStringLiteral("Server view"), group), "TCPServerCheckBox");
    TCPClientCheckBox = Named(new QCheckBox(QStringLiteral("Client view"), group), "TCPClientCheckBox");
    // These are checked before the connects below, so the initial ticks are not sent to the
    // streamer; the streamer keeps its own flags until a box is toggled.
    TCPServerCheckBox->setChecked(true);
    TCPClientCheckBox->setChecked(true);
    TCPIPComm_Shape = Named(new TShape(group), "TCPIPComm_Shape");
    Label42 = Named(new QLabel(QStringLiteral("Not Connected"), group), "Label42");
    TCP_BufferProgressBar = Named(new QProgressBar(group), "TCP_BufferProgressBar");
    TCP_BufferProgressBar->setRange(0, 100);
    TCP_BufferProgressBar->setTextVisible(false);
    TCP_BufferProgressBar->setMaximumHeight(10);
    // The bar stays hidden until ShowStatus receives a status with bufferVisible set.
    TCP_BufferProgressBar->setVisible(false);
    auto* lampRow = new QHBoxLayout;
    lampRow->addWidget(TCPIPComm_Shape);
    lampRow->addWidget(Label42, 1);
    lampRow->addWidget(TCP_BufferProgressBar, 1);
    options_->addLayout(lampRow, 3, 0, 1, 3);
    options_->addWidget(AllInterfacesCheckBox, 4, 0, 1, 3);
    options_->addWidget(TCPServerCheckBox, 5, 0);
    options_->addWidget(TCPClientCheckBox, 5, 1);
    row->addWidget(group);

    TCPServerMemo = Named(new QPlainTextEdit(page_), "TCPServerMemo");
    TCPClientMemo = Named(new QPlainTextEdit(page_), "TCPClientMemo");
    for (QPlainTextEdit* memo : {TCPServerMemo, TCPClientMemo}) {
        memo->setReadOnly(true);
        memo->setMaximumBlockCount(kMemoLines);
    }
    TCPServerMemo->setPlaceholderText(QStringLiteral("Server"));
    TCPClientMemo->setPlaceholderText(QStringLiteral("Client"));
    row->addWidget(TCPServerMemo, 1);
    row->addWidget(TCPClientMemo, 1);

    // Qt calls slots in the order they were connected, so RunBoxToggled activates or deactivates
    // the control before RunToggled runs.
    connect(TCP_RunCheckBox, &QCheckBox::toggled, this, &TViewerTcp::RunBoxToggled);
    connect(TCP_RunCheckBox, &QCheckBox::toggled, this, &TViewerTcp::RunToggled);
    connect(PlotUpdateCheckBox, &QCheckBox::toggled, this, &TViewerTcp::ViewerDisabled);
    connect(TCP_QueryButton, &QPushButton::clicked, this, [this] { core_.QueryButton(); });
    connect(TCPFastCheckBox, &QCheckBox::toggled, this, [this](bool on) { core_.SetFastSocket(on); });
    connect(TCPServerCheckBox, &QCheckBox::toggled, this, [this](bool on) { core_.Streamer().ServerView = on; });
    connect(TCPClientCheckBox, &QCheckBox::toggled, this, [this](bool on) { core_.Streamer().ClientView = on; });
}

// Gives each of three rows a model box and a bar, plus a fourth quality bar, all disabled until
// ClassifierChanged sees models. AskSaveName holds the save dialog as a replaceable function.
void TViewerTcp::BuildClassifierPanel() {
    // Classification display: model names, latest outputs and quality of data.
    panel_ = Named(new QGroupBox(QStringLiteral("Zentrel Interface")), "ClassPanel");
    auto* layout = new QVBoxLayout(panel_);
    ModelsLabel = Named(new QLabel(QStringLiteral("No models loaded"), panel_), "TCPIPModelsLabel");
    ModelsLabel->setWordWrap(true);
    ResultsLabel = Named(new QLabel(panel_), "ZTResultsLabel");
    ResultsLabel->setWordWrap(true);
    ZTSaveButton = Named(new QPushButton(QStringLiteral("Save to File"), panel_), "ZTSaveButton");
    ZTSaveButton->setEnabled(false);
    // The results and the trigger log start again.
    ZTResetButton = Named(new QPushButton(QStringLiteral("Reset"), panel_), "ZTResetButton");
    layout->addWidget(ModelsLabel);
    auto* boxes = new QGridLayout;
    // Rows 0 to 2 each get a model box; row 3 gets the "QOD" label instead. Every row gets a bar,
    // so ZTProgressPanel[3] is the quality bar.
    for (int k = 0; k < 4; ++k) {
        if (k < 3) {
            auto* box = new QComboBox(panel_);
            box->setObjectName(QStringLiteral("TCPIPModelComboBox%1").arg(k + 1));
            box->setEnabled(false);
            boxes->addWidget(box, k, 0);
            TCPIPModelComboBox[static_cast<std::size_t>(k)] = box;
            // activated fires only when the operator picks an entry, so only an operator's choice
            // refreshes the bars here; refills by ClassifierChanged do not.
            connect(box, QOverload<int>::of(&QComboBox::activated), this, [this] { ClassifierChanged(); });
        } else {
            boxes->addWidget(new QLabel(QStringLiteral("QOD"), panel_), k, 0);
        }
        auto* bar = new QProgressBar(panel_);
        bar->setObjectName(QStringLiteral("ZTProgressPanel%1").arg(k + 1));
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setEnabled(false);
        boxes->addWidget(bar, k, 1);
        ZTProgressPanel[static_cast<std::size_t>(k)] = bar;
    }
    layout->addLayout(boxes);
    layout->addWidget(ResultsLabel);
    ZTResultPlot = Named(new QLabel(panel_), "ZTResultPlot");
    ZTResultPlot->setFixedSize(240, 100);
    layout->addWidget(ZTResultPlot);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ZTSaveButton);
    buttons->addWidget(ZTResetButton);
    layout->addLayout(buttons);
    layout->addStretch(1);
    connect(ZTSaveButton, &QPushButton::clicked, this, &TViewerTcp::SaveResultsClick);
    connect(ZTResetButton, &QPushButton::clicked, this, &TViewerTcp::ResetClick);
    AskSaveName = [this] {
        return QFileDialog::getSaveFileName(&v_, QStringLiteral("Save to File"), QString(), QStringLiteral("CSV (*.csv)"));
    };
}

// Each added option takes a new row below the existing ones and spans all three columns.
void TViewerTcp::AddOption(QWidget* option) { options_->addWidget(option, options_->rowCount(), 0, 1, 3); }

bool TViewerTcp::Running() const { return TCP_RunCheckBox->isChecked(); }

bool TViewerTcp::ViewerOff() const { return PlotUpdateCheckBox->isChecked(); }

void TViewerTcp::Stop() { TCP_RunCheckBox->setChecked(false); }

// A rate of 250, for example, unticks the run box, which deactivates the control through
// RunBoxToggled, then disables the box and sets the tooltip. A rate of 300 re-enables the box but
// leaves it unticked.
void TViewerTcp::AllowForRate(int rate) {
    if (rate != 300) TCP_RunCheckBox->setChecked(false);
    TCP_RunCheckBox->setEnabled(rate == 300);
    TCP_RunCheckBox->setToolTip(rate == 300 ? QString() : QStringLiteral("TCP streaming works at 300 S/s only: set the rate to 300 to stream"));
}

void TViewerTcp::StartupArguments(const AppOptions& options) {
    quint16 in = TTcpStreamer::kDefaultInPort;
    quint16 out = TTcpStreamer::kDefaultOutPort;
    const bool inGiven = TcpPortArgument(options.Arguments, QStringLiteral("TCPIN"), &in) == PortArgument::Given;
    const bool outGiven = TcpPortArgument(options.Arguments, QStringLiteral("TCPOUT"), &out) == PortArgument::Given;
    if (inGiven) TCPPortIn_LabeledEdit->setText(QString::number(in));
    if (outGiven) TCPPortOut_LabeledEdit->setText(QString::number(out));
    // Streaming starts automatically only when both ports are given or options.Tcp is set; a
    // single port argument only fills in its edit.
    if ((inGiven && outGiven) || options.Tcp) TCP_RunCheckBox->setChecked(true);
}

// Parses the port edits and writes the parsed values back, so the edits show the ports actually
// used before activating. In every case ShowButton then refreshes the query button and the edits.
void TViewerTcp::RunBoxToggled(bool on) {
    if (on) {
        // The edits are read when the connection is set up; invalid texts become the defaults.
        const quint16 in = TTcpStreamer::PortFromText(TCPPortIn_LabeledEdit->text(), TTcpStreamer::kDefaultInPort);
        const quint16 out = TTcpStreamer::PortFromText(TCPPortOut_LabeledEdit->text(), TTcpStreamer::kDefaultOutPort);
        TCPPortIn_LabeledEdit->setText(QString::number(in));
        TCPPortOut_LabeledEdit->setText(QString::number(out));
        // The caption is read again here because the window title may have changed since
        // construction.
        core_.WindowCaption = v_.windowTitle();
        core_.Activate(in, out, AllInterfacesCheckBox->isChecked(), TCPFastCheckBox->isChecked());
    } else {
        core_.Deactivate();
    }
    ShowButton();
}

// Clamping keeps any out-of-range QueryButtonTag inside the caption table: a tag of 5 shows
// "Stop", and -1 shows "Connect".
void TViewerTcp::ShowButton() {
    static const char* const captions[] = {"Connect", "Start", "Stop"};
    const TTcpStreamer& streamer = core_.Streamer();
    const int tag = std::clamp(streamer.QueryButtonTag, 0, 2);
    TCP_QueryButton->setText(QLatin1String(captions[tag]));
    TCP_QueryButton->setProperty("Tag", tag);
    const bool active = streamer.IsActive();
    TCP_QueryButton->setEnabled(active);
    // The ports are fixed while a connection is being made or used.
    const bool editable = active && tag == 0;
    TCPPortIn_LabeledEdit->setEnabled(editable || !active);
    TCPPortOut_LabeledEdit->setEnabled(editable || !active);
    AllInterfacesCheckBox->setEnabled(!active);
}

void TViewerTcp::ShowStatus(const TcpStatus& status) {
    TCPIPComm_Shape->SetBrushColor(LampColour(status.lamp));
    Label42->setText(status.text);
    TCP_BufferProgressBar->setVisible(status.bufferVisible);
    // Value and hint are updated only when the bar is shown; a hidden bar keeps its last value.
    if (status.bufferVisible) {
        TCP_BufferProgressBar->setValue(status.bufferPercent);
        TCP_BufferProgressBar->setToolTip(status.bufferHint);
    }
}

void TViewerTcp::ShowActive(bool active) {
    // The engine closes and re-opens the connection by itself when a client goes away.
    if (TCP_RunCheckBox->isChecked() != active) {
        // Blocking the box's signals keeps RunBoxToggled and RunToggled from running, so mirroring
        // the engine's own state does not activate or deactivate it a second time.
        const QSignalBlocker block(TCP_RunCheckBox);
        TCP_RunCheckBox->setChecked(active);
    }
    if (!active) {
        TCPIPComm_Shape->SetBrushColor(LampColour(TcpStatus::Silver));
        TCP_BufferProgressBar->setVisible(false);
    }
    ShowButton();
}

void TViewerTcp::ClassifierChanged() {
    // ModelsLabel is null until BuildClassifierPanel has run.
    if (!ModelsLabel) return;
    const TTcpStreamer& streamer = core_.Streamer();
    const QStringList& models = streamer.ModelNames;
    ModelsLabel->setText(models.isEmpty() ? QStringLiteral("No models loaded")
                                          : QStringLiteral("Models: ") + models.join(QStringLiteral(", ")));
    ZTSaveButton->setEnabled(!models.isEmpty());
    const int n = static_cast<int>(models.size());
    // The boxes are refilled only when the model list changes, so the operator's selections
    // survive each new result.
    if (models != shownModels_) {
        // A new model list: every box lists the models, box k selects model k when there is one.
        shownModels_ = models;
        for (int k = 0; k < 3; ++k) {
            QComboBox* box = TCPIPModelComboBox[static_cast<std::size_t>(k)];
            box->clear();
            box->addItems(models);
            box->setCurrentIndex(k < n ? k : -1);
            // Box k is enabled only when model k exists. With two models, for example, boxes 0 and
            // 1 select models 0 and 1, while box 2 is disabled with no selection.
            box->setEnabled(k == 0 ? n > 0 : n > k);
            ZTProgressPanel[static_cast<std::size_t>(k)]->setEnabled(k == 0 ? n > 0 : n > k);
        }
        ZTProgressPanel[3]->setEnabled(n > 0);
    }
    // With no results or no models, the text is cleared and the plot is left as it was.
    if (streamer.Results.empty() || models.isEmpty()) {
        ResultsLabel->clear();
        return;
    }
    // Each result row holds the time in seconds at index 0, model outputs at 1..n and the quality
    // of data at n+1. Every read below is bounded by kResultWidth.
    const auto& r = streamer.LatestResult;
    // Outputs above 1 show as 1 (100 %).
    auto percent = [](float value) {
        // Examples: 0.734 gives 73, 1.2 gives 100, -0.3 gives 0, and NaN gives 0.
        return std::isfinite(value) ? static_cast<int>(std::nearbyint(std::clamp(value, 0.0f, 1.0f) * 100)) : 0;
    };
    for (int k = 0; k < 3; ++k) {
        const int model = TCPIPModelComboBox[static_cast<std::size_t>(k)]->currentIndex();
        // A box with no selection (-1) leaves its bar unchanged.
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

// Paints one result per pixel column and keeps only the newest results that fit. With a width of
// 240 and 500 results, for example, first is 260, so results 260..499 fill columns 0..239.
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
            // The y axis is flipped: with a height of 100, a value of 1 lands on row 0 and a value
            // of 0 on row 99. NaN or infinite values are drawn at the bottom.
            line << QPoint(i, static_cast<int>(std::nearbyint((1.0 - y) * (size.height() - 1))));
        }
        // With one result there is no segment to draw, so that result is plotted as a point.
        if (line.size() == 1)
            p.drawPoint(line.first());
        else
            p.drawPolyline(line);
    }
    // The trigger log as a step trace over the time the shown results span.
    if (shown >= 2) {
        const double start = results[first][0];
        const double end = results.back()[0];
        if (std::isfinite(start) && std::isfinite(end) && end > start) {
            const std::vector<QPoint> trace =
                v_.Session().Triggers().TriggerTrace(start, end, (shown - 1) / (end - start), size.height() - 1);
            if (trace.size() >= 2) {
                // The trigger trace uses the display montage's trigger colour, so it matches the
                // trigger channel elsewhere in the window.
                p.setPen(v_.Session().Context().DisplayMontage.TriggerColor);
                p.drawPolyline(trace.data(), static_cast<int>(trace.size()));
            }
        }
    }
    p.end();
    ZTResultPlot->setPixmap(pix);
}

// An empty name from the dialog, or no dialog at all, saves nothing. If saving the results fails,
// the error is shown and the trigger log is not written.
void TViewerTcp::SaveResultsClick() {
    const QString name = AskSaveName ? AskSaveName() : QString();
    if (name.isEmpty()) return;
    QString error;
    if (!core_.Streamer().SaveResults(name, &error)) {
        core_.ErrorBox(error);
        return;
    }
    // The trigger changes of the same time go beside the results ("_trig").
    if (v_.Session().Triggers().TriggerLog.size() > 1) {
        error.clear();
        if (!v_.Session().SaveTriggerLog(name, DialogsConfirm(), &error) && !error.isEmpty())
            core_.ErrorBox(TTriggerLines::TriggerLogName(name) + QStringLiteral(": ") + error);
    }
}

// ClassifierChanged returns early once the results are empty, so the explicit DrawResults call is
// what repaints the plot blank.
void TViewerTcp::ResetClick() {
    core_.Streamer().ClearResults();
    v_.Session().ClearTriggerLog();
    ClassifierChanged();
    DrawResults();
}

} // namespace qrx
