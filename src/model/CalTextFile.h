#pragma once
// The calibration text file: a model line, "CMFLOC", "SEN_IMP" and "CMF_IMP"
// key lines, a "CALDATA" marker and one comma text per channel after it. The
// readers fill a calibration object that is not live (the calibration
// manager's own) from the file's lines. Operator messages go to the target's
// sink and its one question is the target's policy; nothing here talks to a
// headset. UI thread only.
#include "model/CalObj.h"
#include "platform/OperatorReport.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace qrx
{

// What the readers fill: the manager's calibration and its channel count,
// with where their messages go and how their question is answered.
struct TCalFileTarget {
    TCal_Object& Cal;
    std::int32_t ChannelCount = kCalChannels;
    // Errors and warnings of the load.
    MessageSink Messages;
    // A channel names the retired CMF location code: "<label> location code is
    // no longer used! Continue with incomplete parameter?" (caption
    // "Warning!"). Yes reads the line on; No (and no policy) leaves the channel unused.
    ConfirmPolicy ContinueRetiredLocation;
};

// Lines of a text file (CR LF or LF); empty with the reason in *error when it cannot be read.
QStringList ReadCalTextLines(const QString& path, QString* error = nullptr);

// Value of a key line: "=" counts as ","; the text between the first "," and
// the next (or the end), without blanks. A line without "," gives the whole
// line without blanks.
QString ParseCalValue(const QString& line);
// Impedance adjustment byte of a "SEN_IMP"/"CMF_IMP" line: trunc(v * 128), -1
// stored as -2; 0 for a value that is not a number, and 0 with an error to
// `messages` for one outside (-1, 1).
std::int32_t ImpedanceAdjustmentValue(const QString& line, const MessageSink& messages = {});

// Headset type and channel count from line 1; the number recognised, 0 when none.
std::int32_t ReadModelLine(TCalFileTarget& target, const QStringList& lines);
// The last "CMFLOC" line sets the CMF location and raises the layout version to 2.
bool ReadCMFLocation(TCalFileTarget& target, const QStringList& lines);
// Bytes 124 and 125 from the "SEN_IMP" and "CMF_IMP" lines (the last counts),
// which leave the list. True when the list was not empty.
bool ReadImpedanceAdjustments(TCalFileTarget& target, QStringList& lines);
// Index of the last line that starts with "CALDATA"; 0 when none (line 1 does not count).
std::int32_t FindCaldataMarker(const QStringList& lines);

// A channel line's items: commas and blanks separate, double quotes group,
// an empty item between two commas is kept.
QStringList SplitCommaText(const QString& line);
// Items joined back into one comma text (quoted where needed).
QString JoinCommaText(const QStringList& items);

struct TChannelLineResult {
    bool Used = false;  // false: unused channel or a declined warning
    bool Abort = false; // a bad gain: the load stops with Error
    QString Error;
};
// Fills one channel record from the items of its line.
TChannelLineResult ReadChannelLine(TCalFileTarget& target, TChannelCal& record, const QStringList& items);

struct TCalLoadResult {
    bool Ok = false;
    QString Error;              // told to target.Messages already; empty on success
    bool NoCmfLocation = false; // loaded, but the file named no CMF location
};
// The whole load of a file's lines (`name` appears in the messages): resets
// the calibration, reads the key lines, the marker and at most 24 channel
// lines, and marks the calibration calibrated on success. Errors and warnings
// go to target.Messages.
TCalLoadResult LoadCalLines(TCalFileTarget& target, QStringList lines, const QString& name);
// Reads the file, then LoadCalLines.
TCalLoadResult LoadCalFile(TCalFileTarget& target, const QString& path);

} // namespace qrx
