/*
 * Works on the 128-byte calibration image as bytes, little-endian 16-bit words and little-endian
 * 32-bit values. Pages of a headset answer are copied in with bounds checks, and a calibration's
 * channel records are written back over a copy of its memory. TakeImage goes the other way: it
 * stores an image and lets the calibration parse it. ChannelCheck and DifferingWords compare two
 * images, and the file functions move the bare 128 bytes. The grid functions turn each 4-byte row
 * into cell texts and parse edited cells back, writing a row only after every cell has been
 * accepted.
 */
#include "model/CalImage.h"

#include "platform/DelphiFormat.h"

#include <QFile>

#include <cmath>
#include <cstring>
#include <optional>

namespace qrx
{

namespace
{

// Little-endian 32-bit value of row `index`, which is bytes 4*index..4*index+3; `index` must be
// 0..31.
std::uint32_t Dword(const TCalImage& image, int index)
{
    const std::uint8_t* p = &image[static_cast<std::size_t>(4 * index)];
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Low byte first: 0x11223344 at index 1 puts 0x44 in byte 4 and 0x11 in byte 7.
void PutDword(TCalImage& image, int index, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        image[static_cast<std::size_t>(4 * index + i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// `index` counts words, so word 12 is byte 24 (low) and byte 25 (high).
void PutWord(TCalImage& image, int index, std::uint16_t v)
{
    image[static_cast<std::size_t>(2 * index)] = static_cast<std::uint8_t>(v & 0xFF);
    image[static_cast<std::size_t>(2 * index + 1)] = static_cast<std::uint8_t>(v >> 8);
}

// Unlike ImageWord this takes a byte offset; bytes 0x34 0x12 give 0x1234, and 0xFF 0xFF give -1.
std::int16_t I16At(const TCalImage& image, int offset)
{
    return static_cast<std::int16_t>(image[static_cast<std::size_t>(offset)] |
                                     (image[static_cast<std::size_t>(offset + 1)] << 8));
}

// An integer cell: decimal, or hexadecimal without prefix when `hex`.
std::optional<std::int64_t> IntegerOf(const QString& cell, bool hex)
{
    QString text = cell.trimmed();
    // A blank-only cell is rejected rather than read as zero.
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    std::int64_t v = 0;
    if (hex) {
        // A leading '$' is accepted in hex cells, so "$FF" and "FF" both give 255.
        if (text.startsWith(QLatin1Char('$')))
            text.remove(0, 1);
        v = text.toLongLong(&ok, 16);
    } else {
        v = text.toLongLong(&ok, 10);
    }
    // Text that does not parse in the chosen base, such as "1A" in decimal, gives no value.
    if (!ok)
        return std::nullopt;
    return v;
}

bool InRange(std::int64_t v, std::int64_t lo, std::int64_t hi)
{
    return v >= lo && v <= hi;
}

} // namespace

TCalImage ErasedCalImage()
{
    TCalImage image;
    image.fill(0xFF);
    return image;
}

bool CopyPageWords(TCalImage& image, int page, int wordCount, const std::uint8_t* words, int available)
{
    // Page p fills bytes from 16p, two per word, so page 3 with 8 words covers bytes 48..63. A
    // null `words` is accepted only with a count of 0.
    if (page < 0 || page >= kCalPageCount || wordCount < 0 || wordCount > kCalWordsPerPage ||
        wordCount > available || (wordCount > 0 && !words))
        return false;
    std::memcpy(&image[static_cast<std::size_t>(kCalPageSize * page)], words,
                static_cast<std::size_t>(2 * wordCount));
    return true;
}

std::uint16_t ImageWord(const TCalImage& image, int index)
{
    return static_cast<std::uint16_t>(image[static_cast<std::size_t>(2 * index)] |
                                      (image[static_cast<std::size_t>(2 * index + 1)] << 8));
}

TCalImage BuildImageFromChannels(const TCal_Object& cal)
{
    // Starts from the calibration's own memory so the bytes no channel record covers, such as the
    // impedance factors at 124 and 125, carry over unchanged.
    TCalImage image = cal.CalMemory;
    for (int n = 0; n < kCalChannels; ++n) {
        const TChannelCal& ch = cal.ChannelCal[static_cast<std::size_t>(n)];
        // A location code of -1 is stored as 0xFF.
        image[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(ch.LocationCode);
        // Word index (24 + 4n) / 2 = 12 + 2n: channel 3's gain trim is word 18 (bytes 36, 37) and
        // its impedance trim is word 19.
        PutWord(image, (kCalTrimOffset + 4 * n) / 2, static_cast<std::uint16_t>(ch.RawGain));
        PutWord(image, (kCalTrimOffset + 4 * n + 2) / 2, static_cast<std::uint16_t>(ch.RawImpTrim));
    }
    image[kCalCMFLocationOffset] = static_cast<std::uint8_t>(cal.CMFLocationCode);
    // The layout version becomes 2 whatever the calibration's byte 127 held.
    image[kCalLayoutVersionOffset] = 2;
    return image;
}

void TakeImage(TCal_Object& cal, const TCalImage& image)
{
    // The memory must be in place before ParseMemory, which reads CalMemory, NumChannels and
    // TypeRow. Calibrated is set last; once true, it stops SetHeadsetType from changing a type
    // already set.
    cal.CalMemory = image;
    cal.ParseMemory();
    cal.Calibrated = true;
}

std::vector<TCalDifference> ChannelCheck(const TCalImage& headset, const TCal_Object& local)
{
    std::vector<TCalDifference> found;
    // Equal images give an empty list at once. Images that differ only in bytes the checks below
    // skip, such as 124 and 125, also give an empty list.
    if (headset == local.CalMemory)
        return found;
    for (int n = 0; n < kCalChannels; ++n) {
        const TChannelCal& ch = local.ChannelCal[static_cast<std::size_t>(n)];
        // The headset's bytes are compared with the calibration's parsed records, not with its raw
        // memory. The location byte is read as signed so that 0xFF matches a code of -1.
        const bool differs =
            static_cast<std::int8_t>(headset[static_cast<std::size_t>(n)]) != ch.LocationCode ||
            I16At(headset, kCalTrimOffset + 4 * n) != ch.RawGain ||
            I16At(headset, kCalTrimOffset + 4 * n + 2) != ch.RawImpTrim;
        if (differs)
            found.push_back({TCalDifference::Kind::Channel, n + 1});
    }
    if (headset[kCalLayoutVersionOffset] != local.CalMemory[kCalLayoutVersionOffset])
        found.push_back({TCalDifference::Kind::LayoutVersion, local.CalMemory[kCalLayoutVersionOffset]});
    if (headset[kCalCMFLocationOffset] != local.CalMemory[kCalCMFLocationOffset])
        found.push_back({TCalDifference::Kind::CmfLocation, local.CalMemory[kCalCMFLocationOffset]});
    return found;
}

std::vector<int> DifferingWords(const TCalImage& a, const TCalImage& b)
{
    std::vector<int> words;
    for (int i = 0; i < kCalMemorySize / 2; ++i)
        if (ImageWord(a, i) != ImageWord(b, i))
            words.push_back(i);
    return words;
}

bool ReadCalImageFile(const QString& path, TCalImage& image, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Only the first 128 bytes are read, so a longer file is accepted and its remainder ignored.
    const QByteArray bytes = file.read(kCalMemorySize);
    // A short file fails with `image` untouched, because the copy happens only after the length
    // check.
    if (bytes.size() < kCalMemorySize) {
        if (error)
            *error = QStringLiteral("the file holds %1 of 128 bytes").arg(bytes.size());
        return false;
    }
    std::memcpy(image.data(), bytes.constData(), kCalMemorySize);
    return true;
}

bool WriteCalImageFile(const QString& path, const TCalImage& image, QString* error)
{
    QFile file(path);
    // The flush is part of the success test, so a failure to push out buffered bytes is reported
    // as an error.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(image.data()), kCalMemorySize) != kCalMemorySize ||
        !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.close();
    return true;
}

// ---- grid texts -------------------------------------------------------------

QStringList QuadRowCells(const TCalImage& image, int row, TQuadView view, bool hex)
{
    // The first cell is the row itself, which is the index of its 32-bit element; the word and
    // byte grids instead show the index of their first element.
    const std::uint32_t v = Dword(image, row);
    QString value;
    // Float shows the bits reinterpreted and ignores `hex`. Erased memory (0xFFFFFFFF) is a NaN
    // and shows as " Format_error".
    if (view == TQuadView::Float) {
        float f;
        std::memcpy(&f, &v, sizeof f);
        value = std::isfinite(f) ? DelphiFormat(u"%.6f", {static_cast<double>(f)})
                                 : QStringLiteral(" Format_error");
    } else if (hex) {
        value = DelphiFormat(u"%-.8x", {static_cast<int>(v)});
    } else if (view == TQuadView::U32) {
        value = QString::number(v);
    } else {
        value = QString::number(static_cast<std::int32_t>(v));
    }
    return {QString::number(row), value};
}

QStringList WordRowCells(const TCalImage& image, int row, TWordView view, bool hex)
{
    // Row r covers words 2r and 2r+1, the same four bytes as quad row r and byte row r.
    QStringList cells{QString::number(2 * row)};
    for (int k = 0; k < 2; ++k) {
        const std::uint16_t w = ImageWord(image, 2 * row + k);
        if (hex)
            cells.append(DelphiFormat(u"%-.4x", {static_cast<int>(w)}));
        else
            cells.append(
                QString::number(view == TWordView::S16 ? static_cast<int>(static_cast<std::int16_t>(w)) : w));
    }
    return cells;
}

QStringList ByteRowCells(const TCalImage& image, int row, TByteView view, bool hex)
{
    QStringList cells{QString::number(4 * row)};
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t b = image[static_cast<std::size_t>(4 * row + k)];
        // Char shows the byte as the character of that code point and overrides `hex`.
        if (view == TByteView::Char)
            cells.append(QString(QChar(static_cast<char16_t>(b))));
        else if (hex)
            cells.append(DelphiFormat(u"%-2.2x", {static_cast<int>(b)}));
        else
            cells.append(
                QString::number(view == TByteView::S8 ? static_cast<int>(static_cast<std::int8_t>(b)) : b));
    }
    return cells;
}

bool ParseQuadRow(TCalImage& image, int row, const QStringList& values, TQuadView view, bool hex)
{
    // Only the first value cell is read.
    if (row < 0 || row >= kCalGridRows || values.isEmpty())
        return false;
    if (view == TQuadView::Float) {
        bool ok = false;
        const float f = values[0].trimmed().toFloat(&ok);
        if (!ok)
            return false;
        std::uint32_t v;
        std::memcpy(&v, &f, sizeof v);
        PutDword(image, row, v);
        return true;
    }
    const std::optional<std::int64_t> v = IntegerOf(values[0], hex);
    // Signed and unsigned texts are both accepted whatever the view, so "-1" and "4294967295" both
    // store 0xFFFFFFFF.
    if (!v || !InRange(*v, INT32_MIN, UINT32_MAX))
        return false;
    PutDword(image, row, static_cast<std::uint32_t>(*v));
    return true;
}

bool ParseWordRow(TCalImage& image, int row, const QStringList& values, bool hex)
{
    if (row < 0 || row >= kCalGridRows || values.size() < 2)
        return false;
    // Both cells are checked before either word is written, so a bad second cell also leaves the
    // first word unchanged.
    std::array<std::uint16_t, 2> w{};
    for (int k = 0; k < 2; ++k) {
        const std::optional<std::int64_t> v = IntegerOf(values[k], hex);
        // -1 and 65535 both store 0xFFFF; both readings are accepted, so no view is needed.
        if (!v || !InRange(*v, INT16_MIN, UINT16_MAX))
            return false;
        w[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(*v);
    }
    PutWord(image, 2 * row, w[0]);
    PutWord(image, 2 * row + 1, w[1]);
    return true;
}

bool ParseByteRow(TCalImage& image, int row, const QStringList& values, TByteView view, bool hex)
{
    if (row < 0 || row >= kCalGridRows || values.size() < 4)
        return false;
    std::array<std::uint8_t, 4> b{};
    for (int k = 0; k < 4; ++k) {
        const QString& cell = values[k];
        // Only the first character of a Char cell counts. An empty cell stores 0, and a character
        // above 255 fails the row.
        if (view == TByteView::Char) {
            if (!cell.isEmpty() && cell[0].unicode() > 255)
                return false;
            b[static_cast<std::size_t>(k)] =
                cell.isEmpty() ? 0 : static_cast<std::uint8_t>(cell[0].unicode());
            continue;
        }
        const std::optional<std::int64_t> v = IntegerOf(cell, hex);
        if (!v || !InRange(*v, INT8_MIN, UINT8_MAX))
            return false;
        b[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(*v);
    }
    // All four bytes are written together, and only after every cell has passed.
    std::memcpy(&image[static_cast<std::size_t>(4 * row)], b.data(), 4);
    return true;
}

} // namespace qrx
