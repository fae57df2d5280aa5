#pragma once
// Writing outputs so that a failure keeps the system's reason ("No space left
// on device", "File too large"), and opening the files the program reads (montages, recordings, CSV files) so
// that a name that leads to a device, a FIFO, a folder or a file far larger
// than its kind can be is refused with a text for the operator, instead of
// blocking on open, spinning on endless input or taking all memory.
//
// The check is made on the opened descriptor (opened without waiting, then
// inspected), so a name swapped between check and read cannot slip through.
#include <QFile>
#include <QString>

#include <cstdint>

namespace qrx {

// Upper sizes by kind of file.
constexpr std::int64_t MaxMontageFileBytes = 1 << 20;             // a montage is a few hundred bytes
constexpr std::int64_t MaxRecordingFileBytes = std::int64_t(1) << 40; // read block by block

// Opens `name` for reading into `file` when it is a regular file (a link to
// one is followed) of at most `maxBytes`. Otherwise `file` stays closed and
// `error` says why, naming the file.
bool OpenRegularFile(QFile& file, const QString& name, std::int64_t maxBytes, QString& error);

// Writes all `size` bytes at the file's current end of writing (an open,
// unbuffered QFile); false with the system's reason in `error` otherwise.
bool WriteAllTo(QFile& file, const char* data, qint64 size, QString& error);

// Outputs are written under a temporary name beside their final one and take
// the final name only once complete, so a crash, a kill or a full disk never
// leaves a cut file that passes for a whole one.
QString PartialName(const QString& finalName);
// Renames the complete PartialName(finalName) to `finalName` (replacing a file
// of that name in one step); false with the system's reason otherwise.
bool CommitPartial(const QString& finalName, QString& error);

} // namespace qrx
