/*
 * Finds the recorder's memory drive, groups its numbered REC files into recording sessions,
 * decodes one session block by block into packets, and zeroes the files for reuse. ScanSessions
 * walks the files in number order with ScanFile, FindLastValidBlock and the file-state checks, and
 * fills the session table. DecodeSession reads that table, so a scan must come first. Both share
 * Root, the block decoder and the stop flag, which RequestStop can set from another thread.
 * Progress, messages and packets leave only through the notification lists, and EraseAll relies on
 * CountRecFiles to know how far to clear.
 */
#include "memory/uSD_interface.h"

#include "platform/Clock.h"
#include "platform/DelphiFormat.h"
#include "platform/InputFile.h"
#include "platform/RemovableDrives.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace qrx {

namespace {

// EndFile takes this name when a session runs to the last file that exists, with no file after it
// to end it.
const QString kRec250 = QStringLiteral("Rec250.log");

} // namespace

// Builds the three-digit name, for example 7 gives "REC007.DAT".
QString RecFileName(int n)
{
    if (n < 1 || n > kMaxRecFiles)
        return {};
    return QStringLiteral("REC%1.DAT").arg(n, 3, 10, QLatin1Char('0'));
}

int RecFileNumber(const QString& name)
{
    // Only the last path part counts, upper-cased, so "/mnt/x/rec012.dat" gives 12.
    const QString file = QFileInfo(name).fileName().toUpper();
    // "RECnnn.DAT" is exactly 10 characters long, so any other length is rejected before the
    // digits are read.
    if (file.size() != 10 || !file.startsWith(QLatin1String("REC")) || !file.endsWith(QLatin1String(".DAT")))
        return 0;
    bool ok = false;
    const int n = file.mid(3, 3).toInt(&ok);
    return ok && n >= 1 && n <= kMaxRecFiles ? n : 0;
}

// Example: "05/14/21 10:22:03" gives month 5, day 14, year 2021, 10:22:03, encoded as a day-based
// date-time value.
double ParseSessionDateTime(const QString& text)
{
    // Exactly the form SessionDateTimeText writes, whatever the locale says.
    const QString t = text.trimmed();
    // Checks that the five separators sit at fixed places, so the six two-digit fields start at
    // offsets 0, 3, 6, 9, 12 and 15.
    if (t.size() != 17 || t[2] != QLatin1Char('/') || t[5] != QLatin1Char('/') || t[8] != QLatin1Char(' ') ||
        t[11] != QLatin1Char(':') || t[14] != QLatin1Char(':'))
        return 0.0;
    int v[6] = {};
    for (int k = 0; k < 6; ++k) {
        bool ok = false;
        v[k] = t.mid(3 * k, 2).toInt(&ok);
        // The digit checks reject what toInt alone would accept, such as a sign or a space inside
        // a field.
        if (!ok || !t[3 * k].isDigit() || !t[3 * k + 1].isDigit())
            return 0.0;
    }
    const int month = v[0], day = v[1], year = 2000 + v[2], hour = v[3], minute = v[4], second = v[5];
    // QDate::isValid rejects impossible dates such as 02/30, and the time limits reject values
    // such as 24 hours.
    if (!QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return 0.0;
    return EncodeDateTime(year, month, day, hour, minute, second);
}

QString SessionDateTimeText(double dateTime)
{
    return FormatDateTime(u"mm/dd/yy hh:nn:ss", dateTime);
}

// `days` is in whole days, with the fraction as time of day. For example, 2.25 gives whole 2 and
// fraction 0.25, so the result is "2 days 06:00:00".
QString SessionDurationText(double days)
{
    const double whole = std::floor(days);
    // Only the fractional part is formatted, so the hh field never goes past 23.
    QString text = FormatDateTime(u"hh:nn:ss", days - whole);
    if (days > 1.0) {
        const qint64 n = qint64(whole);
        text = (n == 1 ? QStringLiteral("1 day ") : QString::number(n) + QStringLiteral(" days ")) + text;
    }
    return text;
}

QString SessionListLine(const TSdInterface& sd, int index)
{
    return sd.SessionName(index) + QStringLiteral(" [") + sd.SessionStartText(index) + QStringLiteral("] < ") +
           QString::number(sd.SessionSizeKB(index)) + QStringLiteral("K ") + QStringLiteral(" Duration: ") +
           SessionDurationText(sd.SessionDuration(index));
}

TSdInterface::TSdInterface(const IRemovableDrives& drives) : drives_(drives) {}

// Errors go to the Messages sink as error boxes, while Msg text goes to TProcessMsg listeners.
void TSdInterface::Error(const QString& text, const QString& title)
{
    Tell(Messages, MessageKind::Error, text, title);
}

// Stores the position before notifying, so listeners that read ProgressPosition see the new value.
void TSdInterface::Progress(std::int64_t position)
{
    ProgressPosition = position;
    TProgressReport(position);
}

bool TSdInterface::FindDrive()
{
    Msg(QStringLiteral("Searching for QRX"));
    // When several drives carry the label, the first root listed is used.
    const QStringList roots = drives_.RootsLabelled(QrxDriveLabel());
    DriveFound = !roots.isEmpty();
    if (DriveFound) {
        Root = roots.first();
        Msg(QStringLiteral("QRX drive as drive ") + Root);
    } else {
        Msg(QStringLiteral("QRX drive not found.  please check cable"));
    }
    return DriveFound;
}

void TSdInterface::OnDriveChange(bool inserted)
{
    Msg(inserted ? QStringLiteral("Drive detected") : QStringLiteral("Drive removed"));
    TOnDriveChangeEvent(inserted);
}

// Returns an empty text for numbers outside 1..kMaxRecFiles. When neither spelling exists, the
// upper-case path is returned, so callers can still test it or report it.
QString TSdInterface::RecFilePath(int n) const
{
    const QString name = RecFileName(n);
    if (name.isEmpty())
        return {};
    const QDir dir(Root);
    const QString upper = dir.filePath(name);
    if (QFileInfo::exists(upper))
        return upper;
    // A FAT volume may be mounted to show short names in lower case.
    const QString lower = dir.filePath(name.toLower());
    return QFileInfo::exists(lower) ? lower : upper;
}

QString TSdInterface::NextRecFile(const QString& name, int direction, bool mustExist) const
{
    // Any negative direction steps back one file, and anything else steps forward one. For
    // example, REC249.DAT forward gives 250, which is past the limit, so the result is empty.
    const int n = RecFileNumber(name) + (direction < 0 ? -1 : 1);
    if (RecFileNumber(name) == 0 || n < 1 || n > kMaxRecFiles)
        return {};
    const QString path = RecFilePath(n);
    if (mustExist && !QFileInfo::exists(path))
        return {};
    return path;
}

// Missing, Unreadable and Empty all count as empty here, so only Data gives false.
bool TSdInterface::IsEmptyRecFile(const QString& name)
{
    const TRecFileState state = RecFileState(name);
    // A file that is not there, or cannot be read, holds nothing for the scan.
    return state != TRecFileState::Data;
}

TRecFileState TSdInterface::RecFileState(const QString& name, QString* reason)
{
    QString why;
    TRecFileState state = TRecFileState::Data;
    const QFileInfo info(name);
    QFile file;
    // A dangling symlink does not "exist" for QFileInfo but is also not missing. It goes on to
    // OpenRegularFile, which decides between Unreadable and Data.
    if (!info.exists() && !info.isSymLink()) {
        state = TRecFileState::Missing;
        why = QStringLiteral("the file is missing");
    } else if (!OpenRegularFile(file, name, MaxRecordingFileBytes, why)) {
        state = TRecFileState::Unreadable;
    } else {
        // Only the first kEmptyCheckChunk * kEmptyCheckChunks bytes (1026 * 5 = 5130) are read, so
        // a file whose later blocks hold data still counts as Empty. A file shorter than that is
        // judged on what it has.
        const QByteArray head = file.read(qint64(kEmptyCheckChunk) * kEmptyCheckChunks);
        // An empty read, from a zero-length file, also passes all_of and is Empty.
        if (std::all_of(head.begin(), head.end(), [](char c) { return c == 0; }))
            state = TRecFileState::Empty;
    }
    // `reason` stays empty for the Data and Empty states.
    if (reason)
        *reason = why;
    return state;
}

TSdInterface::TRecFileCount TSdInterface::CountRecFiles(const QString& root, bool findEmpty) const
{
    TRecFileCount result;
    const QDir dir(root);
    // Takes the upper-case name when it exists, otherwise the lower-case one, the same way
    // RecFilePath does, but on `root` instead of Root.
    auto path = [&](int n) {
        const QString upper = dir.filePath(RecFileName(n));
        return QFileInfo::exists(upper) ? upper : dir.filePath(RecFileName(n).toLower());
    };
    // Counts only the unbroken run from REC001.DAT, so a gap at file 4 gives Count 3 even when
    // files 5 and later exist.
    while (result.Count < kMaxRecFiles && QFileInfo::exists(path(result.Count + 1)))
        ++result.Count;
    if (findEmpty) {
        // find-empty: the lowest-numbered empty file in the run. The loop stops as soon as Marked
        // is set.
        for (int n = 1; n <= result.Count && result.Marked == 0; ++n)
            if (IsEmptyRecFile(path(n)))
                result.Marked = n;
    } else {
        // Otherwise: scans down from the end of the run to the highest-numbered file with data,
        // which is what EraseAll clears up to.
        for (int n = result.Count; n >= 1 && result.Marked == 0; --n)
            if (!IsEmptyRecFile(path(n)))
                result.Marked = n;
    }
    return result;
}

bool TSdInterface::ReadBlockAt(QFile& file, std::int64_t block, TSdBlock& into)
{
    // Blocks are kSdBlockSize bytes at fixed offsets, so block k starts at k * kSdBlockSize.
    if (block < 0 || !file.seek(block * kSdBlockSize))
        return false;
    // Zeroing first means a short read leaves no bytes from the previous block behind, although
    // the call still reports false.
    into.fill(0);
    return file.read(reinterpret_cast<char*>(into.data()), kSdBlockSize) == kSdBlockSize;
}

// Returns the index of the last valid block, assuming block 0 is the start and `blocks` is past
// the end. On a seek or read error it returns the best index found so far.
std::int64_t TSdInterface::FindLastValidBlock(QFile& file, std::int64_t blocks)
{
    // Bisection over [low, high): low is valid (or the start), high is not.
    std::int64_t low = 0, high = blocks;
    TSdBlock b{};
    while (high - low > 1) {
        // Example: with 100 blocks, the first probe is 50. If 50 or one of 51..55 is valid, low
        // moves to that block; otherwise high becomes 50.
        const std::int64_t probe = std::max<std::int64_t>(1, (low + high) / 2);
        if (!file.seek(probe * kSdBlockSize)) {
            Msg(QStringLiteral("fast find error"));
            return low;
        }
        if (!ReadBlockAt(file, probe, b)) {
            Msg(QStringLiteral("file read error [") + file.errorString() + QLatin1Char(']'));
            return low;
        }
        // `valid` holds the index of a valid block found at or just after the probe, or -1 when
        // none was found.
        std::int64_t valid = IsValidSdBlock(b.data()) ? probe : -1;
        // A single damaged block is not the end of the recording: the decoder
        // skips up to 5 of them, so look that far before deciding.
        for (std::int64_t k = probe + 1; valid < 0 && k < std::min(high, probe + 6); ++k)
            if (ReadBlockAt(file, k, b) && IsValidSdBlock(b.data()))
                valid = k;
        // Moving low to the block actually found, not to the probe, keeps low on a block known to
        // be valid.
        if (valid >= 0)
            low = valid;
        else
            high = probe;
    }
    return low;
}

bool TSdInterface::IsRecordedBlock(const TSdBlock& block)
{
    if (IsConfigSdBlock(block.data()))
        return true;
    // A valid header alone is not enough: the clock must be plausible and the decoder must get at
    // least one packet from the block.
    return SdBlockClockIsPlausible(block.data()) && decoder_.DecodeSdBlock(block.data()) && decoder_.PacketCount() > 0;
}

// Adds this file's blocks to `session`. Returns true only when the recording ends inside this
// file, because its last block is not valid; the caller then closes the session. False covers both
// a file the session runs past and a file that cannot be used.
bool TSdInterface::ScanFile(int fileNumber, TsdSession_info& session)
{
    const QString name = RecFilePath(fileNumber);
    QFile file;
    QString why;
    // A file smaller than one block cannot hold a block, so it is rejected together with files
    // that fail to open.
    if (!OpenRegularFile(file, name, MaxRecordingFileBytes, why) || file.size() < kSdBlockSize) {
        Msg(QStringLiteral("unexpected file size error. is this a QRX? ") + name);
        return false;
    }
    const std::int64_t blocks = file.size() / kSdBlockSize;
    TSdBlock b{};
    bool lastValid = false;
    // Reads the last whole block. A valid last block means the recording fills this file and goes
    // on into the next one.
    if (file.seek(file.size() - kSdBlockSize) &&
        file.read(reinterpret_cast<char*>(b.data()), kSdBlockSize) == kSdBlockSize)
        lastValid = IsValidSdBlock(b.data());
    bool firstValid = ReadBlockAt(file, 0, b) && IsValidSdBlock(b.data());
    // Block 0 may be an empty placeholder, so block 1 is tried as well. After this line, `b` holds
    // whichever of the two blocks was checked last.
    if (!firstValid && blocks > 1)
        firstValid = ReadBlockAt(file, 1, b) && IsValidSdBlock(b.data());
    if (!firstValid)
        return false;
    if (!IsRecordedBlock(b)) {
        // Bytes that only look like a block header (random data, another file).
        ScanNote(QFileInfo(name).fileName() + QStringLiteral(" holds no recording: its first block is no memory block"));
        return false;
    }

    // The first file that adds blocks to a fresh session becomes its start.
    if (session.TotalBlocks == 0)
        session.StartFile = name;
    if (lastValid) {
        session.TotalBlocks += blocks;
        session.BlocksInLastFile = blocks;
        session.EndFile = name;
        session.LastDataFile = name;
        // The session is still open, so the caller goes on to the next file with the same entry.
        return false;
    }
    const std::int64_t n = FindLastValidBlock(file, blocks);
    // Block n is the last one written: it is counted (and decoded) too.
    session.TotalBlocks += n + 1;
    session.BlocksInLastFile = n + 1;
    session.EndFile = name;
    session.LastDataFile = name;
    // An end time found here keeps FinishSessionTimes from searching for one later.
    if (ReadBlockAt(file, n, b) && IsValidSdBlock(b.data()))
        session.EndTime = SdBlockDateTime(b.data());
    return true;
}

// Fills in the start and end times, their texts, the size and the file count once a session's
// files are known.
void TSdInterface::FinishSessionTimes(TsdSession_info& s)
{
    TSdBlock b{};
    {
        QFile file;
        QString why;
        if (OpenRegularFile(file, s.StartFile, MaxRecordingFileBytes, why)) {
            // The start time comes from the first non-empty block among blocks 0 to 2, which skips
            // a leading placeholder.
            for (int k = 0; k < 3; ++k) {
                if (ReadBlockAt(file, k, b) && !IsEmptySdBlock(b.data())) {
                    s.StartTime = SdBlockDateTime(b.data());
                    break;
                }
            }
        }
    }
    if (s.EndTime == 0.0) {
        QFile file;
        QString why;
        if (OpenRegularFile(file, s.LastDataFile, MaxRecordingFileBytes, why)) {
            // The last block written, or the nearest one before it that carries a time.
            const std::int64_t last = std::max<std::int64_t>(0, s.BlocksInLastFile - 1);
            // Walks back at most 8 blocks from the last counted block and stops at the first valid
            // one.
            for (std::int64_t k = last; k >= 0 && k > last - 8 && s.EndTime == 0.0; --k)
                if (ReadBlockAt(file, k, b) && IsValidSdBlock(b.data()))
                    s.EndTime = SdBlockDateTime(b.data());
        }
    }
    // Times below one day are treated as unset and give an empty text.
    s.StartText = s.StartTime < 1.0 ? QString() : SessionDateTimeText(s.StartTime);
    s.EndText = s.EndTime > 0.0 ? SessionDateTimeText(s.EndTime) : QString();
    // Each block is 512 bytes, so two blocks make 1 KB. For example, 3001 blocks give 1500.
    s.SizeKB = s.TotalBlocks / 2;
    // Example: StartFile REC003.DAT and LastDataFile REC005.DAT give 3 files. The limit at 0
    // guards against an end number below the start number.
    s.FileCount = std::max(0, RecFileNumber(s.EndFile == kRec250 ? s.LastDataFile : s.EndFile) -
                                  RecFileNumber(s.StartFile) + 1);
}

// Returns the highest file number that is present, counting dangling symlinks, or 0 when there is
// none. Unlike CountRecFiles, this looks past gaps.
int TSdInterface::LastRecFileNumber() const
{
    for (int n = kMaxRecFiles; n >= 1; --n)
        if (QFileInfo::exists(RecFilePath(n)) || QFileInfo(RecFilePath(n)).isSymLink())
            return n;
    return 0;
}

int TSdInterface::NextFileWithData(int from) const
{
    for (int n = from + 1; n <= kMaxRecFiles; ++n) {
        // Missing and unreadable files are passed over. An empty file ends the search, since
        // nothing recorded follows it.
        switch (RecFileState(RecFilePath(n))) {
        case TRecFileState::Data:
            return n;
        case TRecFileState::Empty:
            return 0;
        case TRecFileState::Missing:
        case TRecFileState::Unreadable:
            break;
        }
    }
    return 0;
}

// True only when the first non-empty block among blocks 0 and 1 is a configuration block. A read
// failure, or two empty blocks, gives false.
bool TSdInterface::StartsRecording(int n)
{
    QFile file;
    QString why;
    if (!OpenRegularFile(file, RecFilePath(n), MaxRecordingFileBytes, why))
        return false;
    TSdBlock b{};
    for (int k = 0; k < 2; ++k) {
        if (!ReadBlockAt(file, k, b))
            return false;
        if (!IsEmptySdBlock(b.data()))
            return IsConfigSdBlock(b.data());
    }
    return false;
}

// Searches the other sessions' start files for a configuration block, in the order the opening
// comment gives. For example, index 3 of 6 checks sessions 2, 4, 1, 5 and then 0.
bool TSdInterface::FindOtherConfigBlock(int index, FristSDBlkHeaderType& config, int& from)
{
    // Nearest first: the sessions just before and after, then further out.
    for (int distance = 1; distance < SessionCount(); ++distance) {
        // At each distance the earlier session is tried before the later one.
        for (const int i : {index - distance, index + distance}) {
            if (i < 0 || i >= SessionCount())
                continue;
            QFile file;
            QString why;
            if (!OpenRegularFile(file, Session(i).StartFile, MaxRecordingFileBytes, why))
                continue;
            TSdBlock b{};
            for (int k = 0; k < 2; ++k) {
                // An empty block lets the search go on to block 1. Any other non-configuration
                // block means this session starts without a configuration.
                if (!ReadBlockAt(file, k, b) || (!IsEmptySdBlock(b.data()) && !IsConfigSdBlock(b.data())))
                    break;
                if (IsConfigSdBlock(b.data())) {
                    config.Load(b.data());
                    from = i;
                    return true;
                }
            }
        }
    }
    return false;
}

// Rebuilds the session table from scratch. Any earlier sessions and notes are cleared even when
// the drive is then not found.
int TSdInterface::ScanSessions(const QString& root)
{
    sessions_.clear();
    ScanNotes.clear();
    stop_.store(false);
    if (root.isEmpty()) {
        if (!FindDrive())
            return -1;
    } else {
        Root = root;
        DriveFound = QFileInfo(root).isDir();
        if (!DriveFound)
            return -1;
    }
    // This count only feeds the message; the scan itself is bounded by LastRecFileNumber below.
    const TRecFileCount files = CountRecFiles(Root, false);
    Msg(QStringLiteral("binary files: ") + QString::number(files.Count));
    // A file missing in the middle does not hide the files after it.
    const int last = LastRecFileNumber();
    if (last == 0)
        return 0;
    Msg(QStringLiteral("Scaning binary images"));
    // Progress is counted in file numbers, up to the highest one present.
    ProgressMax = last;
    TProgressReportMax(ProgressMax);

    // The last entry is always the session being filled. Its TotalBlocks is 0 until a file adds
    // blocks to it.
    std::vector<TsdSession_info> table(1);
    // Marks the current session complete and opens a new one. Once kMaxSessions entries exist, no
    // new entry is opened, and later files add to the completed last one.
    auto close = [&] {
        table.back().Complete = true;
        if (int(table.size()) < kMaxSessions)
            table.emplace_back();
    };
    int n = 1;
    while (n <= kMaxRecFiles) {
        // The file is scanned first; the state of the next file then decides whether the session
        // goes on.
        if (ScanFile(n, table.back()))
            close();
        Progress(n);
        Yield();
        if (stop_.load())
            break;
        // Taken after `close` may have added an entry, so it refers to the entry now being filled.
        TsdSession_info& current = table.back();
        const QString next = RecFilePath(n + 1);
        QString why;
        // Past the last possible number, the next file counts as Missing.
        const TRecFileState state = n + 1 <= kMaxRecFiles ? RecFileState(next, &why) : TRecFileState::Missing;
        if (state == TRecFileState::Data) {
            ++n;
            continue;
        }
        if (state == TRecFileState::Missing || state == TRecFileState::Unreadable) {
            // A file that is gone or cannot be read, with data after it: the
            // scan goes on past it, and a session running through it keeps its
            // later files (the hole is decoded as missing data).
            const int later = NextFileWithData(n + 1);
            // Example: REC004 has data, REC005 cannot be read and REC006 has data. Then `later` is
            // 6, REC005 gets a note, and the scan goes on at 6.
            if (later > 0) {
                QStringList holes;
                for (int k = n + 1; k < later; ++k) {
                    QString reason;
                    RecFileState(RecFilePath(k), &reason);
                    ScanNote(RecFileName(k) + QStringLiteral(" cannot be read: ") + reason);
                    holes << RecFilePath(k);
                }
                if (current.TotalBlocks > 0) {
                    // If the file after the hole starts with a configuration block, it begins a
                    // new recording. The current session then ends at the first hole instead of
                    // taking the hole as missing data.
                    if (StartsRecording(later)) {
                        current.EndFile = next;
                        close();
                    } else {
                        current.MissingFiles << holes;
                    }
                }
                // Setting n to `later` and continuing scans that file next, adding its blocks to
                // the same session, or to the new one after `close`.
                n = later;
                continue;
            }
            if (state == TRecFileState::Unreadable) {
                ScanNote(RecFileName(n + 1) + QStringLiteral(" cannot be read: ") + why);
                // Whatever of the session it held is missing; the rest is there.
                if (current.TotalBlocks > 0)
                    current.MissingFiles << next;
            }
        }
        // Reached when the next file is empty, or is missing or unreadable with no data after it.
        // An open session ends there and the scan stops.
        if (current.TotalBlocks > 0) {
            // A missing next file gives the Rec250.log end marker. An empty or unreadable next
            // file is named itself as the end.
            current.EndFile = state == TRecFileState::Missing ? kRec250 : next;
            close();
        }
        break;
    }

    // Entries without a start, without an end (such as the open entry the loop left) or without
    // blocks are dropped, and the kept ones get their times filled in.
    for (TsdSession_info& s : table) {
        if (s.StartFile.isEmpty() || s.EndFile.isEmpty() || s.TotalBlocks < s.BlocksInLastFile ||
            s.TotalBlocks == 0)
            continue;
        FinishSessionTimes(s);
        sessions_.push_back(s);
    }
    Msg(stop_.load() ? QStringLiteral("Scan Stopped by User") : QStringLiteral("Scan Complete"));
    return int(sessions_.size());
}

// Numbers are 1-based and zero-padded to four digits, for example index 41 gives "Data_0042".
QString TSdInterface::SessionName(int index) const
{
    return QStringLiteral("Data_%1").arg(index + 1, 4, 10, QLatin1Char('0'));
}

QString TSdInterface::SessionStartText(int index) const
{
    return index >= 0 && index < SessionCount() ? Session(index).StartText : QString();
}

std::int64_t TSdInterface::SessionSizeKB(int index) const
{
    return index >= 0 && index < SessionCount() ? Session(index).SizeKB : 0;
}

double TSdInterface::SessionDuration(int index) const
{
    if (index < 0 || index >= SessionCount())
        return 0.0;
    const double d = Session(index).EndTime - Session(index).StartTime;
    // A missing or out-of-order time gives 0 instead of a negative duration.
    return d > 0.0 ? d : 0.0;
}

void TSdInterface::PassPackets()
{
    const int count = decoder_.PacketCount();
    // The decoder numbers the packets of a block from 1 to PacketCount. The second argument tells
    // receivers which packet is the block's last.
    for (int i = 1; i <= count; ++i) {
        QString error;
        // A packet is skipped only when loading fails and an error text is given. A failed load
        // with no text still reaches the receivers.
        if (!item_.LoadFromRaw(decoder_.GetPacket(i), decoder_, &error) && !error.isEmpty()) {
            Debug(error);
            continue;
        }
        OnPassPacket(item_, i == count);
    }
    if (decoder_.DroppedPackets() > 0)
        Debug(QStringLiteral("block %1: %2 packets beyond the %3 slots left out")
                  .arg(decoder_.GetBlockSequence())
                  .arg(decoder_.DroppedPackets())
                  .arg(kSdMaxPackets));
}

// Decodes one session into packets. Needs a scan first, a complete session, a reachable Root and
// at least one OnPassPacket receiver. Returns false only when these checks fail or no file of the
// session could be opened.
bool TSdInterface::DecodeSession(int index)
{
    stop_.store(false);
    if (index < 0 || index >= SessionCount()) {
        Error(QStringLiteral("Session index [%1] not found").arg(index + 1), QStringLiteral("Data error"));
        return false;
    }
    const TsdSession_info& s = Session(index);
    if (!s.Complete) {
        Error(QStringLiteral("Session index [%1] not complete").arg(index + 1), QStringLiteral("Data error"));
        return false;
    }
    // Root is tried again through FindDrive, so a drive that has been reconnected elsewhere is
    // found again by its label.
    if (!QFileInfo(Root).isDir() && !FindDrive()) {
        Error(QStringLiteral("Can not find QRX data link"), QStringLiteral("QRX access error"));
        return false;
    }
    if (OnPassPacket.Empty()) {
        Error(QStringLiteral("No packet receiver specifyed for SdInterface.OnPassPacket"),
              QStringLiteral("Code configuration error"));
        return false;
    }
    DecodingIndex = index;
    Msg(QStringLiteral("Decoding Session ") + QString::number(index + 1));
    ProgressMax = s.TotalBlocks;
    TProgressReportMax(ProgressMax);
    ProgressPosition = 0;
    std::int64_t remaining = s.TotalBlocks;
    std::int64_t position = 0;
    // Cleared so that a session without its own configuration block leaves Config at its default
    // values.
    Config = FristSDBlkHeaderType{};

    DecodeMissing.clear();
    DecodeDamagedBlocks = 0;
    FirstDamagedBlock.clear();
    // The highest file number the decode may step to past a file that fails to open, covering both
    // the last data file and any holes listed in the session.
    int lastNumber = RecFileNumber(s.LastDataFile);
    for (const QString& missing : s.MissingFiles)
        lastNumber = std::max(lastNumber, RecFileNumber(missing));
    QString name = s.StartFile;
    int filesRead = 0;
    // `remaining` is the session's block count from the scan. It runs down once for each block
    // position, including the placeholder and the configuration block.
    while (!name.isEmpty() && remaining > 0 && !stop_.load(std::memory_order_relaxed)) {
        Msg(QStringLiteral("Converting binary file:") + name);
        QFile file;
        QString why;
        if (!OpenRegularFile(file, name, MaxRecordingFileBytes, why)) {
            // The data of this file are missing; the session goes on after it.
            Msg(QStringLiteral("file read error [") + why + QLatin1Char(']'));
            NoteMissing(name, why);
            const int number = RecFileNumber(name);
            // A file that fails to open is passed over only while a later session file is still
            // expected. Otherwise the decode ends here.
            name = number > 0 && number < lastNumber ? RecFilePath(number + 1) : QString();
            continue;
        }
        ++filesRead;
        // Reads the next block into block_ and returns the byte count. The buffer is zeroed first,
        // so a short read leaves no bytes from the previous block.
        auto readNext = [&] {
            block_.fill(0);
            return file.read(reinterpret_cast<char*>(block_.data()), kSdBlockSize);
        };
        auto consumed = [&] {
            --remaining;
            ++position;
            // Reports progress every 64 blocks, when the low 6 bits of the position are zero, to
            // keep notifications rare.
            if ((position & 63) == 0)
                Progress(position);
        };
        qint64 got = readNext();
        // An empty placeholder block at the start of a file is counted and skipped.
        if (got == kSdBlockSize && IsEmptySdBlock(block_.data())) {
            consumed();
            got = readNext();
        }
        // A configuration block right after the start is loaded into Config and passed to the
        // TConfigBlock listeners, not decoded as packets.
        if (got == kSdBlockSize && IsConfigSdBlock(block_.data())) {
            Config.Load(block_.data());
            TConfigBlock(Config);
            consumed();
            got = readNext();
        }
        // Counts consecutive blocks the decoder rejects. Any block with packets and a plausible
        // clock resets it.
        int badRun = 0;
        while (remaining > 0 && got > 510 && !stop_.load(std::memory_order_relaxed)) {
            // Gives the UI a chance to run about every thousand blocks.
            if (remaining % 1000 == 0)
                Yield();
            const bool decoded = decoder_.DecodeSdBlock(block_.data());
            // A good block must decode, have packets and carry a plausible clock. A decoded block
            // that fails the clock or packet test falls through to the damaged case below.
            if (decoded && decoder_.PacketCount() > 0 && SdBlockClockIsPlausible(block_.data())) {
                badRun = 0;
                PassPackets();
            } else if (!decoded && ++badRun > 5) {
                // Past the end of what was written: nothing more in this file.
                consumed();
                break;
            } else {
                // Inside the session's blocks: damaged, and told.
                if (DecodeDamagedBlocks++ == 0)
                    FirstDamagedBlock = QFileInfo(name).fileName() + QStringLiteral(" block ") +
                                        QString::number(file.pos() / kSdBlockSize - 1);
                // A damaged block that still decoded hands over its packets anyway. Only a block
                // that failed to decode gives nothing.
                if (decoded)
                    PassPackets();
            }
            // Every block read counts toward `remaining`, whether it was good or damaged.
            consumed();
            got = readNext();
        }
        file.close();
        if (remaining <= 0 || stop_.load())
            break;
        // The decode goes on to the next numbered file, since a session can span files.
        const QString next = NextRecFile(name, 1, false);
        // A listed hole is set as the next name even though it may fail to open. The open failure
        // above then reports it with NoteMissing and steps past it.
        if (s.MissingFiles.contains(next)) {
            name = next;
            continue;
        }
        // The session ends at a file that is missing or empty. When there is no next name, the
        // `name` used in the checks below is still the last file read.
        if (next.isEmpty() || IsEmptyRecFile(next))
            break;
        name = next;
    }
    // Holes the decode did not reach (after the last block) are missing data too.
    if (!stop_.load())
        for (const QString& missing : s.MissingFiles)
            if (RecFileNumber(missing) > RecFileNumber(name)) {
                QString why;
                RecFileState(missing, &why);
                NoteMissing(missing, why);
            }
    // Only when no file at all could be opened does the call report failure. Gaps and damaged
    // blocks alone do not.
    const bool readFailed = filesRead == 0;
    Progress(position);
    const QString next = NextRecFile(name, 1, false);
    const bool nextExists = !next.isEmpty() && QFileInfo::exists(next);
    Debug(QStringLiteral("blocks remaining:") + QString::number(remaining) +
          (nextExists ? QStringLiteral(" [Next file Exsit]") : QStringLiteral(" [Next file NOT exsit]")) +
          (IsEmptyRecFile(next) ? QStringLiteral(" [Next file is Empty]") : QStringLiteral(" [Next file has data]")));
    Completion();
    Msg(stop_.load() ? QStringLiteral("Processing Stopped by UI request") : QStringLiteral("Done"));
    // -1 means no decode is running.
    DecodingIndex = -1;
    return !readFailed;
}

// Records a missing file both in DecodeMissing, for later display, and through TMissingFile, so
// receivers can mark the gap in the data stream.
void TSdInterface::NoteMissing(const QString& name, const QString& reason)
{
    const QString shortName = QFileInfo(name).fileName();
    DecodeMissing << shortName + QStringLiteral(": ") + reason;
    TMissingFile(shortName, reason);
}

// Zeroes REC001.DAT up to the highest-numbered file with data in the unbroken run from 1, keeping
// each file's size. Returns false when the root or the files are missing, or when any file fails.
// A failure on one file does not stop the others.
bool TSdInterface::EraseAll()
{
    if (Root.isEmpty() || !QFileInfo(Root).isDir()) {
        Msg(QStringLiteral("bad or missing Drive Name [") + Root + QStringLiteral("] "));
        return false;
    }
    const TRecFileCount files = CountRecFiles(Root, false);
    if (files.Count == 0) {
        Msg(QStringLiteral("binary files not found on drive [") + Root + QStringLiteral("] "));
        return false;
    }
    // With files present but none holding data, there is nothing to clear, which counts as
    // success.
    if (files.Marked == 0) {
        Msg(QStringLiteral("binary files are already clear!"));
        return true;
    }
    // Every file keeps its size: the headset expects its files in place.
    ProgressMax = files.Marked;
    TProgressReportMax(ProgressMax);
    bool ok = true;
    for (int n = 1; n <= files.Marked; ++n) {
        const QString name = RecFilePath(n);
        Msg(QStringLiteral("clearing file [") + name + QLatin1Char(']'));
        QFile file(name);
        const qint64 size = file.size();
        // A non-regular file, such as a folder, is reported and passed over without being opened.
        if (!QFileInfo(name).isFile()) {
            Msg(QStringLiteral("file write error [") + name + QStringLiteral(" is not a regular file]"));
            ok = false;
            continue;
        }
        if (!file.open(QIODevice::ReadWrite)) {
            Msg(QStringLiteral("file write error [") + file.errorString() + QLatin1Char(']'));
            ok = false;
            continue;
        }
        const QByteArray zeros(qint64(64) * 1024, '\0');
        // Writes over the whole old size in 64 KiB steps. For example, a 100000-byte file gets
        // 65536 bytes and then 34464.
        for (qint64 at = 0; at < size; at += zeros.size()) {
            // The last step is cut short, so the file never grows past its old size.
            const qint64 n2 = std::min<qint64>(zeros.size(), size - at);
            if (file.write(zeros.constData(), n2) != n2) {
                Msg(QStringLiteral("file write error [") + file.errorString() + QLatin1Char(']'));
                ok = false;
                break;
            }
        }
        file.close();
        Progress(n);
        Yield();
    }
    Msg(QStringLiteral("- Done -"));
    return ok;
}

} // namespace qrx
