#pragma once
// The engine of the real-time control centre, the link's engineering console:
// its own connect, the logs (three memos and a status line), lost data-packet,
// accelerometer-packet and block checks over the packet stream, raw and decoded
// packet texts, the calibration dump, the "ComLog.txt" capture (in a folder given
// at construction) and every engineering command of its menus, sent through the
// device interface's command interface.
//
// It subscribes to the device interface it is given (and to a calibration object
// when attached) and leaves those lists when destroyed. No widget: the window
// keeps `Options` in step with its check boxes, calls the operations, and shows
// what OnMemo/OnViewChanged publish. Everything runs on the UI thread; times come
// from the injected clock. Lines are moved from the pending lists into the memos
// by DisplayTick (333 ms while connected) when "Buffer Display" is on.
// Refusals go to `Messages`; the values the input commands need are asked
// through `Input` (none supplied: logged and cancelled, nothing sent).
#include "platform/Clock.h"
#include "platform/OperatorReport.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace qrx {

class TDev_IF;
class TCal_Object;
class TPacketItem;
enum class TCmdPacketType;

enum class TCommMemo { Log = 0, Raw = 1, LostBlocks = 2 };
enum class TMemoEvent { Append, ReplaceLast, Clear };
enum class TActivityColour { Idle, Active };

// The window's check boxes and hidden choices that the engine reads.
struct TCommCntrOptions {
    bool ShowRawPacket = false;
    bool ShowData = false;
    bool ShowNonData = false;   // on in the layout, switched off at creation
    bool ShowBlockInfo = false;
    bool AllChannels = false;
    bool DataAsHex = false;
    bool BufferDisplay = true;
    bool ShowPcTime = true;
    bool LookForLostData = false; // on in the layout, switched off at creation
    bool HoldAnalogReset = false;
    bool SyncToAccel = false;
    bool ShowDebug = false;       // "Show DevIF Debug str"
    // Where commands marked for a destination go: 0 slave, 1 master, 2 both.
    int Destination = 1;
};

// Menu entries and buttons that send one fixed command (or a fixed short sequence).
enum class TCommCommand {
    Battery, Revision, Revision427,
    StartData, StopData, QueryDaq, StartDaq300, StartDaq600, StopAccel, StopAll,
    QueryImpedance, StartImpedance, StopImpedance,
    QueryRecording, StartRecording, StopRecording,
    SlaveRevision, SlaveRevision427, SlaveDaqMode, SlaveImpedance, SlaveEcho,
    ReadSerial, DeviceId, Leds, QueryAnalogReset, ReadTime, TimeStamp, EchoString,
    PowerOff, DigitalRestart,
    SelfTest, RtcCalQuery, ReadVcc, Reset427, ReadFilter427,
    EchoTimeMaster, EchoTimeSlave, PingTest,
    AnalogPowerQuery, AnalogPowerOn, AnalogPowerOff,
    SdStatus, EraseSd, CardReaderMode, SdPowerOn, SdPowerOff,
    AnalogResetButton,
    ClearFifo, ClearMemos, ResyncLink, SendBreak, BufferDepth,
};

// Commands whose value the operator types into an input box.
enum class TCommInputCommand { SetSerialNumber, SetRtcCal, GetFlash, EchoDataBlock, SlaveEchoDataBlock, SetDeadlock };

// Check items of the Options menu.
enum class TCommOption {
    MarkedFraming,
    CommMonitor,
    RecordBinaryComm,
    Capture,
    CmdRspMonitor,
    AutoLoadCalibrations,
    ShowDebug,
    ShowPings
};

// What the window shows besides the memos.
struct TCommCntrView {
    QString Caption = QStringLiteral("QRX Real Time control Center ");
    QString PortLabel = QStringLiteral("not connected");
    QString PortHint;
    QString ConnectCaption = QStringLiteral("Connect");
    int ConnectTag = 0;
    QString Status;
    QString BlockLabel = QStringLiteral("- - -");
    QString Activity = QStringLiteral("-");
    TActivityColour ActivityColour = TActivityColour::Idle;
    QString RunTime;
    QString AnalogResetCaption = QStringLiteral("Analog Reset On");
    bool SyncToAccelEnabled = false;
    bool DisplayTimerOn = false; // Timer_dispUpdate runs
    QStringList Ports;
    int SelectedPort = -1;
    int BaudRate = 921600;
};

class TCommCntrCore {
public:
    static constexpr int kMemoLimit = 5000; // lines kept per memo; the oldest go first
    static constexpr std::array<int, 8> kBaudRates{115200, 230400, 460800, 921600, 1382400, 1843200, 2765800, 3000000};

    // `captureFolder`: where "ComLog.txt" captures go.
    TCommCntrCore(TDev_IF& dev, const IClock& clock, QString captureFolder);
    ~TCommCntrCore();
    TCommCntrCore(const TCommCntrCore&) = delete;
    TCommCntrCore& operator=(const TCommCntrCore&) = delete;

    // Subscribes to the calibration object's loaded event (the dump, the caption).
    void AttachCalibration(TCal_Object& cal);

    TCommCntrOptions Options;
    const TCommCntrView& View() const { return view_; }

    // ---- published ----
    std::function<void(TCommMemo, TMemoEvent, const QStringList&)> OnMemo;
    std::function<void()> OnViewChanged;
    MessageSink Messages;
    // Serial number, RTC adjustment, calibration page, records to simulate, deadlock timeout.
    InputPolicy Input;

    // ---- command line ----
    // "COM...=<port>" (or "PORT=<port>") selects that port, "SHOWCMD" checks
    // "Show nonData", "OUTPUT" switches on the device interface's output display.
    void ApplyArguments(const QStringList& args);

    // ---- logs ----
    void AddLine(const QString& text);
    void LogLine(const QString& text);
    void StatusLine(const QString& text);
    QString TimePrefix() const; // "[hh:nn:ss.zzz] "
    const QStringList& Lines(TCommMemo memo) const { return memos_[static_cast<int>(memo)]; }
    const QStringList& Pending(TCommMemo memo) const { return pending_[static_cast<int>(memo)]; }
    // "Save As": writes Memo1; the text for the operator ("Saved:" + name or "Bad file name:").
    QString SaveLog(const QString& fileName) const;

    // ---- connection ----
    void ScanPorts();
    void SelectPort(int index);
    QString LastSelectedPort() const { return lastPort_; }
    // The port of the last session ("LastComPort"): chosen again unless connected already.
    void RestoreLastPort(const QString& name);
    // The connect button: disconnects when connected, else connects the selected port.
    void ConnectPressed();
    // Pop-up entries; false with the reason logged when nothing could be done.
    bool ConnectSelected();
    void Disconnect();
    // "Add port": remembers `name`, adds it to the list and selects it.
    bool AddPort(const QString& name);
    void SetBaudRate(int rate);

    // ---- packets (the device interface calls these; public for tests) ----
    void LostBlockCheck(TPacketItem& item);
    void ShowPacket(TPacketItem& item);
    void ShowCommandTimeout(TPacketItem& item, std::uint8_t code, TCmdPacketType reason);
    void ShowCalibration(bool ok, const TCal_Object& cal);
    // The data-sequence expectations start again ("Start Data").
    void ResetLostData();
    std::optional<int> ExpectedBlock() const { return lastBlock_; }
    std::uint64_t LostPackets() const { return lostPackets_; }
    std::uint64_t LostAccelPackets() const { return lostAccel_; }
    std::uint64_t LostBlocks() const { return lostBlocks_; }

    // ---- timers ----
    void DisplayTick();  // Timer_dispUpdate, 333 ms while connected
    void ActivityTick(); // Timer_ActiveWalker, 333 ms always

    // ---- commands ----
    void Execute(TCommCommand command);
    // Asks for the value through the dialog layer and sends; false when cancelled or refused.
    bool ExecuteWithInput(TCommInputCommand command);
    void SetOption(TCommOption option, bool on);
    bool OptionOn(TCommOption option) const;
    bool CaptureOn() const { return capture_; }
    QString CaptureName() const { return captureName_; }
    QString CapturePath() const;
    int EchoRecordCount() const { return echoCount_; }

private:
    void Emit(TCommMemo memo, TMemoEvent ev, const QStringList& lines);
    void AppendToMemo(TCommMemo memo, const QStringList& lines);
    void AddPending(TCommMemo memo, const QString& line);
    void FlushCapture();
    void ViewChanged();
    void OnPortState(bool connected);
    void OnLinkChange(bool up);
    void StartCapture();
    void StopCapture();
    void AnalogResetButton();
    QString Now(const char16_t* pattern) const;

    TDev_IF& dev_;
    const IClock& clock_;
    QString captureFolder_;
    TCal_Object* cal_ = nullptr;
    TCommCntrView view_;
    std::array<QStringList, 3> memos_;
    std::array<QStringList, 3> pending_;
    QStringList captureLines_;
    QString captureName_ = QStringLiteral("ComLog.txt");
    bool capture_ = false;
    QString lastPort_;

    std::optional<int> lastBlock_;   // block number of the lost-block check
    std::optional<int> expectedData_;
    std::optional<int> expectedAccel_;
    int previousBlock_ = 0;          // block of the previous data packet
    std::uint64_t lostPackets_ = 0, lostAccel_ = 0, lostBlocks_ = 0;
    bool activity_ = false;
    int activityCounter_ = 0;
    int analogResetTag_ = 0;
    int echoCount_ = 18;
};

} // namespace qrx
