#pragma once
// The headset's 128-byte calibration memory as a value: pages of a headset
// answer copied in with their bounds checked, the image built from channel
// records, the checks between two images, the raw image files, and the texts
// of the binary memory window's three grids (32-, 16- and 8-bit records) with
// their parsing back. No headset I/O; UI thread or any thread.
#include "model/CalObj.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

namespace qrx
{

using TCalImage = std::array<std::uint8_t, kCalMemorySize>;

// An image of erased memory (0xFF in every byte).
TCalImage ErasedCalImage();

// Copies `wordCount` words of a "Flash Rd" answer into page `page` of `image`.
// `available` is how many words the answer actually carries. False (image
// untouched) when the page is not 0..7, or the count is above 8 or above what
// the answer carries.
bool CopyPageWords(TCalImage& image, int page, int wordCount, const std::uint8_t* words, int available);
std::uint16_t ImageWord(const TCalImage& image, int index); // 0..63

// The memory a calibration's channel records describe: per channel n its
// location code at n and trims at 24 + 4n; bytes 120..125 as they are in its
// memory; byte 126 its CMF location code; byte 127 = 2.
TCalImage BuildImageFromChannels(const TCal_Object& cal);
// `cal` takes `image` as its memory, parses it and counts as calibrated.
void TakeImage(TCal_Object& cal, const TCalImage& image);

// What the channel check finds between the headset's memory and a calibration.
struct TCalDifference {
    enum class Kind { Channel, LayoutVersion, CmfLocation };
    Kind What;
    int Value; // the channel (1..24), or the calibration's byte 127 or 126
};
std::vector<TCalDifference> ChannelCheck(const TCalImage& headset, const TCal_Object& local);
// Word indices (0..63) in which two images differ.
std::vector<int> DifferingWords(const TCalImage& a, const TCalImage& b);

// Raw image files: the bare 128 bytes.
bool ReadCalImageFile(const QString& path, TCalImage& image, QString* error = nullptr);
bool WriteCalImageFile(const QString& path, const TCalImage& image, QString* error = nullptr);

// ---- grid texts -------------------------------------------------------------

constexpr int kCalGridRows = 32; // data rows of each grid

enum class TQuadView { U32, S32, Float };
enum class TWordView { U16, S16 };
enum class TByteView { U8, S8, Char };

// Cells of data row `row` (0..31): the index of its first element, then its values.
QStringList QuadRowCells(const TCalImage& image, int row, TQuadView view, bool hex);
QStringList WordRowCells(const TCalImage& image, int row, TWordView view, bool hex);
QStringList ByteRowCells(const TCalImage& image, int row, TByteView view, bool hex);

// Value cells of a row (without the index) read back into the image; false
// (row unchanged) when a cell cannot be read or does not fit.
bool ParseQuadRow(TCalImage& image, int row, const QStringList& values, TQuadView view, bool hex);
bool ParseWordRow(TCalImage& image, int row, const QStringList& values, bool hex);
bool ParseByteRow(TCalImage& image, int row, const QStringList& values, TByteView view, bool hex);

} // namespace qrx
