#pragma once
// The real-time control centre's core: the engineering log of the link. It
// logs connection events, command time-outs, lost data and accelerometer
// packets and lost blocks, shows raw or decoded packets on request, dumps the
// calibration read from the headset, and can capture its log to a
// "ComLog.txt" file. Lines go into pending lists that the display tick
// (333 ms) moves into the three memos (and the capture file), or straight
// into the log memo when "Buffer Display" is off. The window mirrors the
// memos and binds its check boxes to the options. Times come from the
// injected clock. UI thread only.
#include "platform/Clock.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace qrx
{

class TCal_Object;
class TCmd_IF;
class TDev_IF;

// The control centre's menu entries and buttons that send a command as they are.
enum class TCentreCommand {
    Battery,
    Revision,
    Revision427,
    DeviceId,
    Leds,
    AnalogResetQuery,
    ReadTime,
    SerialRead,
    Start300,
    Start600,
    StopAccel,
    StopAll,
    ImpedanceQuery,
    ImpedanceStart,
    ImpedanceStop,
    RecordQuery,
    RecordStart,
    RecordStop,
    SlaveRevision,
    SlaveRevision427,
    SlaveDaqMode,
    SlaveEcho,
    TimeStamp,
    Echo,
    EchoTimeMaster,
    EchoTimeSlave,
    Ping,
    PowerOff,
    DigitalRestart,
    SelfTest,
    RtcCalQuery,
    Vcc,
    Reset427,
    Filter427,
    AnalogPowerQuery,
    AnalogPowerOn,
    AnalogPowerOff,
    SdStatus,
    SdErase,
    CardReader,
    SdPowerOn,
    SdPowerOff,
};
class TPacketItem;

class TCommCentre
{
  public:
    static constexpr int kDisplayIntervalMs = 333;
    // Each memo keeps at most this many lines; older ones are dropped.
    static constexpr int kMemoLimit = 20000;

    struct TOptions {
        bool ShowRawPacket = false;
        bool ShowData = false;
        bool ShowNonData = false; // on in the form, switched off at creation
        bool ShowBlockInfo = false;
        bool AllChannels = false;
        bool DataAsHex = false;
        bool BufferDisplay = true;
        bool ShowPcTime = true;
        bool LookForLostData = false; // on in the form, switched off at creation
        bool ShowDebug = false;       // "Show DevIF Debug str"
    };

    // `dev` may be null (packets and events are then fed by the caller);
    // `captureFolder` is where the capture files go.
    // Commands go through `cmd`, else through the device interface's command interface.
    TCommCentre(TDev_IF* dev, QString captureFolder, const IClock& clock = Clock(), TCmd_IF* cmd = nullptr);
    ~TCommCentre();
    TCommCentre(const TCommCentre&) = delete;
    TCommCentre& operator=(const TCommCentre&) = delete;

    // ---- log operations ----
    void AddLine(const QString& text);
    void LogLine(const QString& text);
    void StatusLine(const QString& text);
    QString TimePrefix() const; // "[hh:nn:ss.zzz] "

    // ---- subscribers ----
    void LostBlockCheck(const TPacketItem& pkt);
    void ShowPacket(const TPacketItem& pkt);
    void ShowCommandTimeout(const TPacketItem& pkt, std::uint8_t command);
    void OnPortState(bool connected, const QString& portName, const QString& description);
    void OnLinkChange(bool up, const QString& portName);
    // The calibration object's announcement.
    void ShowCalibration(bool ok, const TCal_Object& cal, const QString& portName);
    // "Start Data": the lost-data checks start afresh.
    void ResetLostDataExpectations();

    // ---- connection and commands (need the device interface) ----
    // The connect button: disconnects a connected link, otherwise connects to `port`.
    // False when the connection could not even be asked for ("not connected").
    bool ToggleConnection(const QString& port);
    void Send(TCentreCommand command);
    // The "Analog Reset on" button: release a held reset, hold it when
    // "Hold Analog Reset state" is checked, otherwise pulse it.
    void AnalogResetButton(bool holdChecked);
    int AnalogResetTag = 0; // 0 or 3 (held)
    QString AnalogResetCaption = QStringLiteral("Analog Reset On");
    bool SyncToAccel = false; // "Sync to Accel"
    int Destination = 1;      // 0 slave, 1 master, 2 both
    // Program arguments: "COM...=name" selects a port, "SHOWCMD" shows
    // non-data packets, "OUTPUT" echoes outgoing frames. Returns the port named, if any.
    QString ApplyArguments(const QStringList& arguments);

    // "Scan Selection": the ports to offer (decorated names).
    QStringList ScanPorts();
    // "Start Data" / "Stop Data" / "Queary?".
    void StartData();
    void StopData();
    void QueryData();
    // Entries that ask for a number first; a text that is not a number is
    // refused with the entry's message and nothing is sent.
    void SetSerialNumberFromInput();
    void ReadFlashFromInput();
    void SetClockCalibrationFromInput();
    void EchoBlockFromInput(bool slave);
    // "Resync Comm buffer", "Send Break", "Clr Buffer", the "Buffer" label.
    void ResyncLink();
    void SendBreak();
    void ClearBuffer();
    void ShowBufferDepth();
    int LastEchoCount = 18;

    // ---- display and capture ----
    // The 333 ms display tick: pending lines into the memos and the capture file.
    void DisplayTick();
    // "Record memo 2 file". False when the capture file cannot be created.
    bool SetCapture(bool on);
    bool CaptureOn() const { return captureOn_; }
    QString CaptureName() const { return captureName_; }
    QString CapturePath() const;
    // "Clr Memo".
    void ClearMemos();

    // ---- published ----
    TOptions Options;
    QStringList Memo1, Memo2, Memo3; // what the memos show
    QStringList Memo1Pending, Memo2Pending, Memo3Pending, CapturePending;
    QString StatusBarText;
    QString Caption = QStringLiteral("QRX Real Time control Center ");
    QString PortStateText = QStringLiteral("not connected");
    QString ConnectButtonText = QStringLiteral("Connect");
    bool Activity = false;   // set by every packet, cleared by the activity tick
    int ActivityCounter = 0; // 0..3, advanced by each activity tick that saw packets
    // The 333 ms activity tick; true when packets came since the last one.
    bool ActivityTick();
    bool SyncToAccelEnabled = false;
    // Lost-data trackers (none until the first packet after a reset).
    std::optional<std::uint8_t> ExpectedDataSeq, ExpectedAccelSeq;
    int PrevPacketBlock = -1;
    std::uint16_t CheckedBlock = 65535; // 65535: none yet
    // What happens to a memo (1..3), for the window to follow.
    enum class TMemoEvent { Append, ReplaceLast, Clear };
    std::function<void(int memo, TMemoEvent event, const QString& line)> OnMemo;
    std::function<void()> OnChanged;

  private:
    void Append(QStringList& memo, int which, const QString& line);
    void Changed() const;
    QString PacketText(const TPacketItem& pkt, bool blockInfo) const;

    TDev_IF* dev_;
    TCmd_IF* cmd_;
    QString captureFolder_;
    const IClock& clock_;
    bool captureOn_ = false;
    QString captureName_ = QStringLiteral("ComLog.txt");
};

} // namespace qrx
