#pragma once
// The headset's internal memory seen as a drive labelled "MZ-QRX": its files
// REC001.DAT onward (512-byte blocks), grouped into recording sessions;
// decoding one session block by block into packets for a receiver; erasing.
//
// Threads: one thread at a time drives an instance (the UI thread for scans
// and erases, or a conversion worker for DecodeSession). The notifications
// run on that thread, and so do the error boxes told to `Messages` (none
// supplied: logged). `RequestStop` may be called from any thread.
#include "link/uPacket.h"
#include "memory/uSDDecoder.h"
#include "platform/OperatorReport.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qrx {

class IRemovableDrives;

inline const QString& QrxDriveLabel()
{
    static const QString label = QStringLiteral("MZ-QRX");
    return label;
}

constexpr int kMaxRecFiles = 249;
constexpr int kMaxSessions = 1000;
constexpr int kEmptyCheckChunk = 1026; // a file is empty when its first 5 such chunks are zero
constexpr int kEmptyCheckChunks = 5;

// What a REC file holds. Anything that is not a regular file (a folder, a
// FIFO, a device) is unreadable and is never opened, so it cannot block.
enum class TRecFileState { Missing, Unreadable, Empty, Data };

struct TsdSession_info {
    QString StartFile;          // full name of the first file
    QString EndFile;            // full name of the last file, or "Rec250.log"
    QString LastDataFile;       // the last file that holds blocks of the session
    // Files inside the session (between its first and last data file) that are
    // gone or cannot be read: their data are missing, the rest is decoded.
    QStringList MissingFiles;
    int FileCount = 0;
    std::int64_t TotalBlocks = 0;      // block positions to decode (placeholder and configuration included)
    std::int64_t BlocksInLastFile = 0; // block positions in LastDataFile
    std::int64_t SizeKB = 0;           // TotalBlocks / 2
    double StartTime = 0.0;
    double EndTime = 0.0;
    QString StartText; // "mm/dd/yy hh:nn:ss"
    QString EndText;
    bool Complete = false;
};

// A list of subscribers, each called in the order of subscription.
template <typename... Args>
class TNotifyList {
public:
    using Fn = std::function<void(Args...)>;
    void Add(const void* key, Fn fn) { items_.emplace_back(key, std::move(fn)); }
    void Remove(const void* key)
    {
        std::erase_if(items_, [key](const auto& item) { return item.first == key; });
    }
    void Clear() { items_.clear(); }
    bool Empty() const { return items_.empty(); }
    void operator()(Args... args) const
    {
        for (const auto& item : items_)
            item.second(args...);
    }

private:
    std::vector<std::pair<const void*, Fn>> items_;
};

// "REC001.DAT" for 1; numbers outside 1..249 give an empty text.
QString RecFileName(int n);
// The number of a "RECnnn.DAT" name (any folder), 0 when it is none.
int RecFileNumber(const QString& name);
// Parses "mm/dd/yy hh:nn:ss" exactly as the session texts are written (two-digit
// years are 2000..2099); 0 when the text is not in that form.
double ParseSessionDateTime(const QString& text);
// Formats a date-time as "mm/dd/yy hh:nn:ss".
QString SessionDateTimeText(double dateTime);
// A duration in days as the session list shows it: "hh:nn:ss", with "1 day "
// or "N days " in front when it exceeds one day.
QString SessionDurationText(double days);
// The session list line: "Data_0002 [05/14/21 10:22:03] < 1234K  Duration: 01:02:03".
QString SessionListLine(const class TSdInterface& sd, int index);

class TSdInterface {
public:
    struct TRecFileCount {
        int Count = 0;  // consecutive files from REC001.DAT
        int Marked = 0; // first empty file (find-empty) or last file with data; 0 none
    };

    explicit TSdInterface(const IRemovableDrives& drives);
    TSdInterface(const TSdInterface&) = delete;
    TSdInterface& operator=(const TSdInterface&) = delete;

    // ---- operations ----
    bool FindDrive();
    // Builds the session table; root empty: find the drive. Returns the number
    // of sessions, -1 when there is no drive.
    int ScanSessions(const QString& root = {});
    // Decodes session `index` (0-based) and hands every packet to OnPassPacket.
    // False when the session cannot be decoded (the reason is shown).
    bool DecodeSession(int index);
    // Overwrites every file that holds data with zeros. False on failure.
    bool EraseAll();
    // The configuration block (the headset's calibration) of another session
    // than `index`, the nearest one first; its 0-based index in `from`. False
    // when no other session carries one.
    bool FindOtherConfigBlock(int index, FristSDBlkHeaderType& config, int& from);
    void OnDriveChange(bool inserted);
    void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
    bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }

    // ---- session accessors (0-based index) ----
    int SessionCount() const { return int(sessions_.size()); }
    const TsdSession_info& Session(int index) const { return sessions_[std::size_t(index)]; }
    QString SessionName(int index) const; // "Data_0001" for index 0
    QString SessionStartText(int index) const;
    std::int64_t SessionSizeKB(int index) const;
    double SessionDuration(int index) const; // days, 0 when negative

    // ---- file names ----
    QString RecFilePath(int n) const; // on the current root
    // Number +-1 within 1..249, optionally only when that file exists; empty when none.
    QString NextRecFile(const QString& name, int direction, bool mustExist) const;
    static bool IsEmptyRecFile(const QString& name);
    // `reason` (when given) says why a file is missing or unreadable.
    static TRecFileState RecFileState(const QString& name, QString* reason = nullptr);
    TRecFileCount CountRecFiles(const QString& root, bool findEmpty) const;

    // ---- state ----
    QString Root;
    bool DriveFound = false;
    int DecodingIndex = -1;
    std::int64_t ProgressPosition = 0;
    std::int64_t ProgressMax = 0;
    FristSDBlkHeaderType Config;
    const TSD_BlkDecoder& Decoder() const { return decoder_; }
    // What the last scan found wrong: files that cannot be read, files that hold no recording.
    QStringList ScanNotes;
    // "REC002.DAT: <reason>" for each file the last DecodeSession could not read.
    QStringList DecodeMissing;
    // Blocks of the last DecodeSession that held nothing to decode (damaged:
    // no clock, no packet), and where the first of them was.
    std::int64_t DecodeDamagedBlocks = 0;
    QString FirstDamagedBlock; // "REC003.DAT block 17"

    // ---- notifications ----
    TNotifyList<TPacketItem&, bool> OnPassPacket; // packet, last of its block
    TNotifyList<std::int64_t> TProgressReport;
    TNotifyList<std::int64_t> TProgressReportMax;
    TNotifyList<const QString&> TProcessMsg;
    TNotifyList<const QString&> TShowDebugEvent;
    TNotifyList<const FristSDBlkHeaderType&> TConfigBlock;
    // A file of the session being decoded could not be read (file, reason);
    // the decode goes on with the next one, so the receiver marks a gap here.
    TNotifyList<const QString&, const QString&> TMissingFile;
    TNotifyList<bool> TOnDriveChangeEvent;
    TNotifyList<> Yield;
    TNotifyList<> Completion;
    // Error boxes (text, caption = title).
    MessageSink Messages;

private:
    bool ScanFile(int fileNumber, TsdSession_info& session);
    // A block the headset wrote: a configuration block, or a valid header with
    // a plausible clock and at least one packet.
    bool IsRecordedBlock(const TSdBlock& block);
    // The first file after `from` that holds data, looking past files that are
    // gone or unreadable; 0 when an empty file or the end comes first.
    int NextFileWithData(int from) const;
    // Whether file `n` begins a recording (its first used block is a configuration block).
    bool StartsRecording(int n);
    int LastRecFileNumber() const;
    std::int64_t FindLastValidBlock(QFile& file, std::int64_t blocks);
    bool ReadBlockAt(QFile& file, std::int64_t block, TSdBlock& into);
    void Msg(const QString& text) { TProcessMsg(text); }
    void Debug(const QString& text) { TShowDebugEvent(text); }
    void Error(const QString& text, const QString& title);
    void Progress(std::int64_t position);
    // Hands the packets of the decoded block to the receivers.
    void PassPackets();
    void NoteMissing(const QString& name, const QString& reason);
    void ScanNote(const QString& text)
    {
        ScanNotes << text;
        Msg(text);
    }
    void FinishSessionTimes(TsdSession_info& s);

    const IRemovableDrives& drives_;
    std::vector<TsdSession_info> sessions_;
    std::atomic<bool> stop_{false};
    TSdBlock block_{};
    TSD_BlkDecoder decoder_;
    TPacketItem item_;
};

} // namespace qrx
