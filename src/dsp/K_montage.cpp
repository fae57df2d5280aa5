/*
 * Maps each plot row to an active and a reference channel index and applies that montage to every
 * sample vector. Index convention: 1..N() are sensors, N()+1 is the reference position (value 0),
 * N()+2 the average reference ("Vref"), 0 a shorthand for the reference and -1 a row without a
 * match. LoadMontage reads the montage file in a fixed section order, and SaveMontage writes the
 * same order. MontAveListBox and MontSensListBox split the labels into averaged and other sensors.
 * RefreshAverage caches the averaged channel indices, and ApplyMontage rebuilds that cache
 * whenever the lists or labels change.
 */
#include "dsp/K_montage.h"

#include "platform/InputFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace qrx {

namespace {

const QString kFail = QStringLiteral(" Fail to load Montage: ");

// Channel order of the "QRX 24" default montage (row 25 shows channel 9, the CM).
constexpr int kQrx24Order[24] = {11, 12, 3, 4, 5, 19, 20, 2, 8, 6, 13, 24, 1, 7, 14, 23, 15, 16, 10, 22, 25, 17, 18, 21};

void Error(const MessageSink& tell, const QString& text) { Tell(tell, MessageKind::Error, text); }
void Warning(const MessageSink& tell, const QString& text) { Tell(tell, MessageKind::Warning, text); }

// Only spaces are removed, not tabs or other whitespace.
QString NoBlanks(QString text)
{
    text.remove(QLatin1Char(' '));
    return text;
}

// The trailing ", " matches what ParseColour splits and reads back.
QString ColourLine(const QColor& c)
{
    return QStringLiteral("%1, %2, %3, ").arg(c.red()).arg(c.green()).arg(c.blue());
}

// The montage file's lines, taken from the front one at a time.
class LineReader {
public:
    LineReader(QStringList lines, const MessageSink& tell) : lines_(std::move(lines)), tell_(tell) {}
    // Where the reader's and its parsers' messages go.
    const MessageSink& Tell() const { return tell_; }
    // false (after "Montage file is too short") when the file has no line left.
    bool Next(QString& line)
    {
        // Next warns at the end of the file, so callers that only test for the end use AtEnd.
        // Lines are cut to 255 characters.
        if (pos_ >= lines_.size()) {
            Warning(tell_, QStringLiteral("Montage file is too short"));
            return false;
        }
        line = lines_[pos_++].left(255);
        return true;
    }
    bool AtEnd() const { return pos_ >= lines_.size(); }
    // Peek needs a line left; LoadMontage checks AtEnd before calling it.
    QString Peek() const { return lines_[pos_].left(255); }
    int Count() const { return static_cast<int>(lines_.size()); }

private:
    QStringList lines_;
    qsizetype pos_ = 0;
    // Only a reference is kept, so the sink must outlive the reader.
    const MessageSink& tell_;
};

// "header ,value," -> value rounded; -1000 when the header is missing or the value is no number.
bool ReadNumber(LineReader& in, const QString& header, int& value)
{
    QString line;
    if (!in.Next(line))
        return false;
    const QStringList fields = line.split(QLatin1Char(','));
    // split always yields at least one field. A wrong header or a bad number still returns true
    // with -1000, so only a missing line stops the load here; -1000 is left to the caller's range
    // checks.
    if (!fields[0].contains(header)) {
        Error(in.Tell(), QStringLiteral("Not the ") + header);
        value = -1000;
        return true;
    }
    const QString text = fields.size() > 1 ? fields[1] : QString();
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    // Values beyond 1e9 are refused, so rounding them to int cannot overflow.
    if (!ok || !std::isfinite(number) || std::abs(number) > 1e9) {
        Error(in.Tell(), text + QStringLiteral(" is not a number."));
        value = -1000;
        return true;
    }
    value = static_cast<int>(std::nearbyint(number));
    return true;
}

// "r, g, b, " -> colour; messages for an empty first field or a field that is not a byte.
bool ParseColour(const QString& line, QColor& colour, const MessageSink& tell)
{
    const QStringList fields = line.split(QLatin1Char(','));
    if (fields[0].trimmed().isEmpty()) {
        Error(tell, QStringLiteral("No data for color"));
        return false;
    }
    int rgb[3] = {};
    for (int k = 0; k < 3; ++k) {
        // A missing field becomes empty, which fails toInt and aborts the colours.
        const QString field = k < fields.size() ? fields[k].trimmed() : QString();
        bool ok = false;
        rgb[k] = field.toInt(&ok);
        if (!ok || rgb[k] < 0 || rgb[k] > 255) {
            Error(tell, field + QStringLiteral(" is not a byte. Abort colors in montage load."));
            return false;
        }
    }
    colour = QColor(rgb[0], rgb[1], rgb[2]);
    return true;
}

bool ReadColour(LineReader& in, QColor& colour)
{
    QString line;
    return in.Next(line) && ParseColour(line, colour, in.Tell());
}

// Montage files sit beside the program, else in the installed share folder.
// Without an application there is no program folder: empty.
QString DefaultProgramDir()
{
    if (!QCoreApplication::instance())
        return {};
    const QString dir = QCoreApplication::applicationDirPath();
    const QString shared = QDir(dir).filePath(QStringLiteral("../share/qrx-streamer"));
    // The share folder is used only when the program folder has no Montages folder and the share
    // folder has one.
    if (!QDir(dir).exists(QStringLiteral("Montages")) && QDir(shared).exists(QStringLiteral("Montages")))
        return QDir::cleanPath(shared);
    return dir;
}

// The cache holds shared copies: any change to the originals detaches them from their data, so a
// pointer and size check per entry tells whether they changed without comparing text per sample.
template <class T>
bool SameShared(const T& copy, const T& original)
{
    // Equal size and the same data pointer mean the copy still shares the original's buffer.
    return copy.size() == original.size() && copy.constData() == original.constData();
}

bool SameLabels(const TSensLabelsArr& copy, const TSensLabelsArr& original)
{
    for (std::size_t i = 0; i < copy.size(); ++i)
        if (!SameShared(copy[i], original[i]))
            return false;
    return true;
}

} // namespace

TMontage::TMontage(TDefPar& def) : Def(def)
{
    ScaleCells.fill(QStringLiteral("NA"));
    aveChannels_.reserve(MaxSensors);
}

QString TMontage::Label(int index) const
{
    // Indices outside the label array give an empty string.
    if (index < 0 || index >= static_cast<int>(Def.SensorLabels.size()))
        return QString();
    return Def.SensorLabels[static_cast<std::size_t>(index)];
}

int TMontage::LabelIndex(const QString& text) const
{
    // Spaces are removed from the searched text only; stored labels are compared as they are.
    const QString key = NoBlanks(text);
    for (int i = 0; i < static_cast<int>(Def.SensorLabels.size()); ++i)
        if (Def.SensorLabels[static_cast<std::size_t>(i)] == key)
            return i;
    return -1;
}

// A label of a montage file row: "Vref" is the average reference, otherwise channels 1..N+1.
int TMontage::RowLabelIndex(const QString& label) const
{
    const QString key = NoBlanks(label);
    // Only labels 1..N()+1 are matched by name; index N()+2 is reached only through "Vref".
    if (key == QLatin1String("Vref"))
        return N() + 2;
    for (int i = 1; i <= N() + 1; ++i)
        if (Label(i) == key)
            return i;
    return -1;
}

void TMontage::InitMontageOrder(HeadsetModel model)
{
    // Every plot row turns black first, then each row showing the CMF channel turns red.
    for (int i = 1; i <= MaxPlots; ++i)
        Rows[i].Colour = QColor(0, 0, 0);
    // Qrx24 lays out 25 rows in the order of kQrx24Order, and every other model lays out rows
    // 1..24 as channels 1..24.
    const int rows = model == HeadsetModel::Qrx24 ? 25 : 24;
    for (int i = 1; i <= rows; ++i) {
        TMontage_Record& rec = Rows[i];
        if (model == HeadsetModel::Qrx24)
            rec.Active = i == 25 ? 9 : kQrx24Order[i - 1];
        else
            rec.Active = i;
        rec.Sign = 0;
        // Each row starts as its channel against the reference position, with Sign 0.
        rec.Ref = N() + 1;
        if (rec.Active == Def.CMFChannel)
            Rows[i].Colour = QColor(0xFF, 0, 0);
    }
    for (TMontage_Record& rec : Rows)
        rec.Scale = -1.0f;
    ScaleCells.fill(QStringLiteral("NA"));
}

void TMontage::BuildMontageRecord(int row, int a, int r)
{
    if (!TMontage_Updated::Contains(row))
        return;
    TMontage_Record& rec = Rows[row];
    const auto set = [&](int active, int sign, int ref, const QString& caption) {
        rec.Active = active;
        rec.Sign = sign;
        rec.Ref = ref;
        rec.Caption = caption;
    };
    const int last = static_cast<int>(Def.SensorLabels.size()) - 1;
    // Cases in order: an index outside the labels gives "No data match" (-1); a CM active label
    // gives "None" when a == r, else CM with reference 0; a CM reference gives active 0; a == r
    // gives "None".
    if (a < 0 || a > last || r < 0 || r > last)
        set(-1, -1, -1, QStringLiteral("No data match"));
    else if (Label(a).contains(QLatin1String("CM")))
        a == r ? set(a, 0, r, QStringLiteral("None")) : set(a, 0, 0, QStringLiteral("CM"));
    else if (Label(r).contains(QLatin1String("CM")))
        set(0, -1, r, QStringLiteral("- CM"));
    else if (a == r)
        set(0, 0, 0, QStringLiteral("None"));
    else
        set(a == 0 || a == N() + 1 ? 0 : a, -1, r, Label(a) + QStringLiteral(" - ") + Label(r));
}

void TMontage::RebuildRows()
{
    for (int row = 1; row <= MaxPlots; ++row) {
        const TMontage_Record& rec = Rows[row];
        // Stored zeros are mapped back to N()+1, so BuildMontageRecord sees real label indices and
        // rewrites every caption.
        BuildMontageRecord(row, rec.Active == 0 ? N() + 1 : rec.Active, rec.Ref == 0 ? N() + 1 : rec.Ref);
    }
}

void TMontage::ApplyModelChange(HeadsetModel model)
{
    // The order matters: the layout is reset and captioned, and the average list is cleared before
    // SyncSensorList refills the sensor list and the cache. A default montage then overrides it
    // all.
    InitMontageOrder(model);
    RebuildRows();
    MontAveListBox.clear();
    SyncSensorList();
    if (DefaultLoad)
        LoadDefaultMontage();
}

void TMontage::RefreshAverage()
{
    aveChannels_.clear();
    aveCount_ = 0;
    // Entries that match no label are ignored. The reference position adds to the divisor but not
    // to the sum; e.g. C3, C4 and the reference average to (C3 + C4) / 3.
    for (const QString& entry : MontAveListBox) {
        const int idx = LabelIndex(entry);
        if (idx >= 1 && idx <= N()) {
            aveChannels_.push_back(idx);
            ++aveCount_;
        } else if (idx == N() + 1) {
            ++aveCount_; // the reference position counts with value 0
        }
    }
    // These snapshots let ApplyMontage detect edits made outside this class.
    aveSensors_ = N();
    aveLabels_ = Def.SensorLabels;
    aveList_ = MontAveListBox;
}

void TMontage::ApplyMontage(TWorkVector& x)
{
    // The window and the headset configuration rename sensors and edit the set directly.
    if (aveSensors_ != N() || !SameShared(aveList_, MontAveListBox) || !SameLabels(aveLabels_, Def.SensorLabels))
        RefreshAverage();
    const int n = N();
    float avg = 0.0f;
    // With no averaged entries the average stays 0.
    if (aveCount_ > 0) {
        double sum = 0.0;
        for (int idx : aveChannels_)
            if (idx <= MaxSensors)
                sum += x[static_cast<std::size_t>(idx - 1)];
        avg = static_cast<float>(sum / aveCount_);
    }
    const auto value = [&](int index) -> float {
        // N()+2 reads the average; indices outside 1..MaxSensors read 0.
        if (index == n + 2)
            return avg;
        if (index >= 1 && index <= MaxSensors)
            return x[static_cast<std::size_t>(index - 1)];
        return 0.0f;
    };
    // Only the first NumPlots rows (at most MaxSensors) are computed.
    const int rows = std::clamp(Def.NumPlots, 0, MaxSensors);
    TWorkVector out{};
    for (int i = 1; i <= rows; ++i) {
        const TMontage_Record& rec = Rows[i];
        const int a = rec.Active, r = rec.Ref;
        // A row without a match ("No data match", index -1) shows nothing.
        if (a < 0 || r < 0 || a > 26 || r > 26)
            continue;
        // The reference position and 0 contribute nothing, e.g. active 3 against N()+1 gives x[2]
        // - 0.
        const float ka = (a == 0 || a == n + 1) ? 0.0f : 1.0f;
        const float kr = (r == 0 || r == n + 1) ? 0.0f : 1.0f;
        out[static_cast<std::size_t>(i - 1)] = ka * value(a) - kr * value(r);
    }
    // Only the first `rows` entries of x are replaced; later entries keep their input values.
    std::copy(out.begin(), out.begin() + rows, x.begin());
    MontageOutput = x;
}

bool TMontage::SaveMontage(const QString& fileName)
{
    const int n = N();
    const std::optional<HeadsetModel> model = Def.Model;
    QStringList lines;
    // -1 is written when no headset model is set.
    lines << QStringLiteral("Headset index: ,%1,").arg(model ? ToIndex(*model) : -1);
    lines << QStringLiteral("Number of plots:  ,%1,").arg(Def.NumPlots);
    lines << QStringLiteral("List of Plot colors [RBG]");
    // N()+1 colour lines are written, the count LoadMontage reads back.
    for (int i = 1; i <= n + 1; ++i)
        lines << ColourLine(Rows[i].Colour);
    lines << QStringLiteral("BKGND color [RBG]") << ColourLine(BackgroundColor);
    lines << QStringLiteral("Tracer color [RBG]") << ColourLine(TracerColor);
    lines << QStringLiteral("Grid color [RBG]") << ColourLine(GridColor);
    lines << QStringLiteral("Trigger color [RBG]") << ColourLine(TriggerColor);
    lines << QStringLiteral("Reserved color [RBG]") << QStringLiteral("0, 0, 255, ");
    lines << QStringLiteral("Reference position:") << Label(n + 1);
    // Only Qrx7Flex files carry the sensor labels, and only that model reads them back.
    if (model == HeadsetModel::Qrx7Flex) {
        lines << QStringLiteral("Sensors positions:");
        for (int i = 1; i <= n; ++i)
            lines << Label(i);
    }
    lines << QStringLiteral("Montage positions:");
    bool usesAverage = false;
    for (int i = 1; i <= n; ++i) {
        const TMontage_Record& rec = Rows[i];
        // "none" and rows without a match are written as the reference position.
        const int a = rec.Active <= 0 ? n + 1 : rec.Active;
        const int r = rec.Ref <= 0 ? n + 1 : rec.Ref;
        usesAverage = usesAverage || a == n + 2 || r == n + 2;
        lines << Label(a) + QLatin1Char(',') + Label(r) + QLatin1Char(',');
    }
    // The average list is written only when a row uses it and it has entries; "All" is skipped.
    if (usesAverage && !MontAveListBox.isEmpty()) {
        lines << QStringLiteral("List of reference channels: ,");
        QString list;
        for (const QString& entry : MontAveListBox)
            if (entry != QLatin1String("All"))
                list += entry + QLatin1Char(',');
        lines << list;
    }
    lines << QStringLiteral("Scale:");
    for (int i = 1; i <= n; ++i) {
        const float scale = Rows[i].Scale;
        // A fixed scale is rounded to an integer; otherwise "A" for an automatic scale, else "NA".
        if (scale > 0)
            lines << QString::number(static_cast<long long>(std::nearbyint(scale)));
        else
            lines << (AutoScale[static_cast<std::size_t>(i - 1)] ? QStringLiteral("A") : QStringLiteral("NA"));
    }

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // CRLF lines in Latin-1; LoadMontage drops the '\r' again.
    file.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
    return file.commit();
}

// Returns the file's line count on success and 0 on any failure. Fields read before a failing step
// keep their new values.
int TMontage::LoadMontage(const QString& fileName)
{
    if (fileName.isEmpty()) {
        Error(Messages, QStringLiteral("Name of montage file is not defined"));
        return 0;
    }
    QFile file(fileName);
    if (!file.exists()) {
        Error(Messages, kFail + QStringLiteral("Cannot find montage file: ") + fileName);
        return 0;
    }
    // A montage is a short text: a device, a FIFO or a huge file is refused
    // before anything is read.
    QString why;
    if (!OpenRegularFile(file, fileName, MaxMontageFileBytes, why)) {
        Error(Messages, kFail + QStringLiteral("Cannot read montage file ") + fileName + QStringLiteral(" (") + why +
              QStringLiteral(")"));
        return 0;
    }
    QString text = QString::fromLatin1(file.read(MaxMontageFileBytes));
    text.remove(QLatin1Char('\r'));
    QStringList all = text.split(QLatin1Char('\n'));
    // A final newline would leave an empty last element, which is dropped.
    if (text.endsWith(QLatin1Char('\n')))
        all.removeLast();
    LineReader in(all, Messages);
    const int n = N();
    QString line;

    int modelIndex = 0;
    if (!ReadNumber(in, QStringLiteral("Headset index"), modelIndex))
        return 0;
    const std::optional<HeadsetModel> fileModel = HeadsetModelFromIndex(modelIndex);
    if (!fileModel) {
        Error(Messages, kFail + QStringLiteral("Wrong Headset index number"));
        return 0;
    }
    const HeadsetModel model = *fileModel;
    // A file for another model, or any file while no model is set, is refused.
    if (model != Def.Model) {
        Warning(Messages, kFail + QStringLiteral("The loaded montage is for headset ") + HeadsetListName(model) +
                QLatin1Char('.'));
        return 0;
    }

    int plots = 0;
    if (!ReadNumber(in, QStringLiteral("Number of plots"), plots))
        return 0;
    // A plot count of 0 would leave nothing to draw; it is refused like a negative one.
    if (plots < 1 || plots > n || plots > MaxPlots) {
        Error(Messages, kFail + QStringLiteral("No Number of Plots"));
        return 0;
    }
    Def.NumPlots = plots;

    if (!in.Next(line)) // plot colour header
        return 0;
    for (int i = 1; i <= n + 1; ++i) {
        // Next is called here only to emit the "too short" warning before giving up.
        if (in.AtEnd()) {
            in.Next(line);
            return 0;
        }
        if (!ReadColour(in, Rows[i].Colour)) {
            Warning(Messages, kFail + QStringLiteral("Cannot read plot colors"));
            return 0;
        }
    }
    const struct {
        QColor* colour;
        const char* failure;
    } colours[] = {{&BackgroundColor, "No BKGND color"},
                   {&TracerColor, "No tracer color"},
                   {&GridColor, "No grid color"},
                   {&TriggerColor, "No trigger color"}};
    for (const auto& c : colours) {
        if (!in.Next(line)) // header
            return 0;
        if (in.AtEnd()) {
            in.Next(line);
            return 0;
        }
        if (!ReadColour(in, *c.colour)) {
            Warning(Messages, kFail + QLatin1String(c.failure));
            return 0;
        }
    }
    // The reserved colour is skipped unread.
    if (!in.Next(line) || !in.Next(line)) // reserved colour header and line
        return 0;

    if (!in.Next(line))
        return 0;
    if (!line.contains(QLatin1String("Reference position"))) {
        Warning(Messages, kFail + QStringLiteral("No Reference position"));
        return 0;
    }
    if (!in.Next(line))
        return 0;
    const QString reference = NoBlanks(line);
    // For fixed models the reference label is only compared; Qrx7Flex takes the reference and
    // sensor labels from the file.
    if (model != HeadsetModel::Qrx7Flex) {
        if (reference != NoBlanks(Label(n + 1)))
            Warning(Messages, QStringLiteral("Montage has different reference sensor:") + reference);
    } else {
        Def.SensorLabels[static_cast<std::size_t>(n + 1)] = reference;
        if (!in.Next(line))
            return 0;
        if (!line.contains(QLatin1String("Sensors positions")))
            Warning(Messages, QStringLiteral("No Sensors positions"));
        for (int i = 1; i <= n; ++i) {
            if (!in.Next(line))
                return 0;
            Def.SensorLabels[static_cast<std::size_t>(i)] = NoBlanks(line);
        }
    }

    if (!in.Next(line))
        return 0;
    if (!line.contains(QLatin1String("Montage positions"))) {
        Warning(Messages, kFail + QStringLiteral("No Montage coefficients header"));
        return 0;
    }
    QStringList missing;
    for (int i = 1; i <= n; ++i) {
        if (!in.Next(line))
            return 0;
        const QStringList fields = line.split(QLatin1Char(','));
        int idx[2] = {};
        for (int k = 0; k < 2; ++k) {
            const QString label = k < fields.size() ? NoBlanks(fields[k]) : QString();
            idx[k] = RowLabelIndex(label);
            // Unknown labels fall back to the reference position and are gathered into one
            // warning.
            if (idx[k] < 0) {
                missing << label;
                idx[k] = n + 1;
            }
        }
        BuildMontageRecord(i, idx[0], idx[1]);
    }
    if (!missing.isEmpty())
        Warning(Messages, QStringLiteral("Sensor location(s) ") + missing.join(QLatin1Char(',')) +
                QStringLiteral(" not found. Using the reference sensor instead."));

    // At least one more line must follow, the scale header or the average list.
    if (in.AtEnd()) {
        in.Next(line);
        return 0;
    }
    MontAveListBox.clear();
    // This section is optional. Up to 50 fields are read, stopping at the first empty one such as
    // a trailing comma; only sensor labels 1..N() are kept, each once.
    if (in.Peek().contains(QLatin1String("List of reference channels"))) {
        in.Next(line);
        if (!in.Next(line))
            return 0;
        const QStringList fields = line.split(QLatin1Char(','));
        for (qsizetype k = 0; k < std::min<qsizetype>(fields.size(), 50); ++k) {
            const QString label = NoBlanks(fields[k]);
            if (label.isEmpty())
                break;
            const int idx = LabelIndex(label);
            if (idx >= 1 && idx <= n && !MontAveListBox.contains(label))
                MontAveListBox << label;
        }
    }
    // The sensor list is rebuilt after the average list, so it holds the remaining labels.
    SyncSensorList();

    if (!in.Next(line))
        return 0;
    if (!line.contains(QLatin1String("Scale"))) {
        Warning(Messages, kFail + QStringLiteral("No Scale"));
        return 0;
    }
    for (int i = 1; i <= n; ++i) {
        if (!in.Next(line))
            return 0;
        const QString cell = line.trimmed();
        const auto k = static_cast<std::size_t>(i - 1);
        bool ok = false;
        const float scale = static_cast<float>(cell.toDouble(&ok));
        ok = ok && std::isfinite(scale); // "inf", "nan" or a value past float's range is no scale
        Rows[i].Scale = ok ? scale : -1.0f;
        ScaleCells[k] = ok ? cell : QStringLiteral("NA");
        // E.g. "A" is no number, so Scale becomes -1 and the cell "NA", with automatic scale on.
        AutoScale[k] = cell == QLatin1String("A");
    }

    FileName = fileName;
    const QString name = QFileInfo(fileName).fileName();
    // The last four characters of the name are dropped, e.g. "x.mtg" gives "Montage:x".
    TabCaption = QStringLiteral("Montage:") + name.left(std::max<qsizetype>(0, name.size() - 4));
    RefreshAverage();
    if (OnLoaded)
        OnLoaded();
    return in.Count();
}

QString TMontage::ShippedMontageFolder() const
{
    // A set ProgramDir takes precedence over the folder found from the application.
    const QString dir = ProgramDir.isEmpty() ? DefaultProgramDir() : ProgramDir;
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral("Montages"));
}

QString TMontage::DefaultMontageFile(std::optional<HeadsetModel> model) const
{
    const QString listName = HeadsetListName(model);
    if (listName.isEmpty())
        return QString();
    const auto hasLabel = [&](const char* label) {
        for (int i = 1; i <= N(); ++i)
            if (Label(i) == QLatin1String(label))
                return true;
        return false;
    };
    QString stem = listName;
    // The suffix follows the labels present, e.g. a Qrx24 with "A1" looks for "<list name>/<list
    // name>_AS_default.mtg" in the Montages folder.
    if (model == HeadsetModel::Qrx7)
        stem += hasLabel("LE") ? QStringLiteral("_LE") : hasLabel("X1") ? QStringLiteral("_X1") : QStringLiteral("_Fz");
    else if (model == HeadsetModel::Qrx24)
        stem += hasLabel("A1") ? QStringLiteral("_AS") : QStringLiteral("_MS");
    else if (model == HeadsetModel::Qrx7Flex)
        stem += hasLabel("LE") ? QStringLiteral("_LE") : QStringLiteral("_REF");
    const QString folder = ShippedMontageFolder();
    if (folder.isEmpty())
        return QString();
    const QString path = QDir(folder).filePath(QStringLiteral("%1/%2_default.mtg").arg(listName, stem));
    return QFileInfo::exists(path) ? path : QString();
}

bool TMontage::LoadDefaultMontage()
{
    if (!DefaultLoad)
        return false;
    FileName = DefaultMontageFile(Def.Model);
    // A failed default load turns DefaultLoad off, so later model changes stop trying.
    if (LoadMontage(FileName) > 0)
        return true;
    Warning(Messages, QStringLiteral("Cannot find ") + FileName + QStringLiteral(" montage file"));
    DefaultLoad = false;
    return false;
}

QStringList TMontage::ComboLabels() const
{
    QStringList labels;
    for (int i = 1; i <= N() + 2; ++i)
        labels << Label(i);
    // Labels 1..N()+2 are sorted case-insensitively; equal labels keep their index order.
    std::stable_sort(labels.begin(), labels.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return labels;
}

bool TMontage::EditRow(TRowEdit& edit)
{
    if (edit.Active.isEmpty() || edit.Ref.isEmpty()) {
        Warning(Messages, QStringLiteral("Do not press a key, click your mouse!"));
        return false;
    }
    if (!TMontage_Updated::Contains(edit.Row)) {
        Warning(Messages, QStringLiteral("Channel is not selected"));
        return false;
    }
    const auto indexOf = [&](const QString& label) {
        for (int i = 1; i <= N() + 2; ++i)
            if (Label(i) == label)
                return i;
        return -1;
    };
    int a = indexOf(edit.Active);
    int r = indexOf(edit.Ref);
    // The 'X' test uses the labels as chosen, before any fallback below.
    const bool hasX = edit.Active.contains(QLatin1Char('X')) || edit.Ref.contains(QLatin1Char('X'));
    // Averaging without an average list falls back to the entry at position N() of the sorted
    // labels, stored as index 0 (the reference).
    if (MontAveListBox.isEmpty() && (a == N() + 2 || r == N() + 2)) {
        Warning(Messages, QStringLiteral("No data selected for averaged reference"));
        const QString fallback = ComboLabels().value(N());
        if (a == N() + 2) {
            edit.Active = fallback;
            a = 0;
        }
        if (r == N() + 2) {
            edit.Ref = fallback;
            r = 0;
        }
    }
    if (a < 0 || r < 0) {
        Warning(Messages, QStringLiteral("Sensor location is not found"));
        return false;
    }
    BuildMontageRecord(edit.Row, a, r);
    // An empty reference label (a file may leave it blank) would match between every character.
    if (hasX && !Label(N() + 1).isEmpty())
        Rows[edit.Row].Caption.replace(Label(N() + 1), QStringLiteral("None"));
    return true;
}

void TMontage::SyncSensorList()
{
    MontSensListBox.clear();
    for (int i = 1; i <= N() + 1; ++i) {
        const QString label = Label(i);
        // Labels already in the average list are left out, and duplicates appear once.
        if (!MontAveListBox.contains(label) && !MontSensListBox.contains(label))
            MontSensListBox << label;
    }
    RefreshAverage();
}

bool TMontage::FallBackFromAverage()
{
    if (!MontAveListBox.isEmpty())
        return false;
    const int n = N();
    bool changed = false;
    // All rows are scanned, including those beyond N(). An average side becomes the reference
    // position with a rebuilt caption.
    for (TMontage_Record& rec : Rows) {
        if (rec.Active == n + 2) {
            rec.Active = n + 1;
            rec.Caption = Label(n + 1) + QStringLiteral("- ") + Label(rec.Ref);
            changed = true;
        }
        if (rec.Ref == n + 2) {
            rec.Ref = n + 1;
            rec.Caption = Label(rec.Active) + QStringLiteral("- ") + Label(n + 1);
            changed = true;
        }
    }
    if (changed)
        Warning(Messages, QStringLiteral("No sensors for the average reference"));
    return changed;
}

bool TMontage::MoveToAverage(const QStringList& labels)
{
    for (const QString& label : labels)
        if (MontSensListBox.removeAll(label) > 0 && !MontAveListBox.contains(label))
            MontAveListBox << label;
    RefreshAverage();
    return FallBackFromAverage();
}

bool TMontage::MoveToSensors(const QStringList& labels)
{
    for (const QString& label : labels)
        if (MontAveListBox.removeAll(label) > 0 && !MontSensListBox.contains(label))
            MontSensListBox << label;
    RefreshAverage();
    return FallBackFromAverage();
}

void TMontage::SetScaleCell(int row, const QString& text)
{
    if (!TMontage_Updated::Contains(row))
        return;
    TMontage_Record& rec = Rows[row];
    QString& cell = ScaleCells[static_cast<std::size_t>(row - 1)];
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // A positive number sets a fixed scale and keeps the typed text.
    if (ok && value > 0) {
        rec.Scale = static_cast<float>(value);
        cell = text.trimmed();
        return;
    }
    // Otherwise the cell shows the previous scale (or "NA") and the row drops to no fixed scale,
    // e.g. scale 50 and text "abc" give cell "50" and Scale -1.
    cell = rec.Scale > 0 ? QString::number(rec.Scale, 'g', 5) : QStringLiteral("NA");
    rec.Scale = -1.0f;
}

QStringList TMontage::PlotCaptions() const
{
    QStringList captions;
    // NumPlots is clamped to 0..MaxPlots, so a bad count yields no captions or at most MaxPlots.
    const int plots = std::clamp(Def.NumPlots, 0, MaxPlots);
    for (int i = 1; i <= plots; ++i)
        captions << Rows[i].Caption;
    return captions;
}

} // namespace qrx
