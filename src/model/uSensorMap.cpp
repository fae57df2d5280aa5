/*
 * Translates between sensor location codes and labels through one table indexed by code plus one.
 * LocationLabel reads the table directly, while LocationCodeOf normalises the text with KeyOf and
 * looks it up in a map built once from the same table plus aliases.
 */
#include "model/uSensorMap.h"

#include <map>

namespace qrx {

namespace {

constexpr int kFirstCode = -1;
constexpr int kLastCode = 126;

// Index = code + 1.
const char* const kLabels[kLastCode - kFirstCode + 1] = {
    "NC",   "???",  "Fp1", "Fpz", "Fp2", "F7",  "F3",   "Fz",  "F4",  "F8",  "M1",  "T3",  "C3",  "Cz",
    "C4",   "T4",   "M2",  "T5",  "P3",  "CMF", "P4",   "T6",  "O1",  "O2",  "X1",  "X2",  "X3",  "S1",
    "S2",   "S3",   "S4",  "S5",  "S6",  "S7",  "Pz",   "A1",  "A2",  "LE",  "LM",  "ECG", "EMG", "EOG",
    "Oz",   "AFz ", "AF3", "AF4", "AF7", "AF8", "F1",   "F2",  "F5",  "F6",  "F9",  "F10", "FCz", "FC1",
    "FC2",  "FC3",  "FC4", "FC5", "FC6", "FT7", "FT8",  "FT9", "FT10", "C1", "C2",  "C5",  "C6",  "T9",
    "T10",  "CPz",  "CP1", "CP2", "CP3", "CP4", "CP5",  "CP6", "TP7", "TP8", "P1",  "P2",  "P5",  "P6",
    "P9",   "P10",  "POz", "PO3", "PO4", "PO7", "PO8",  "Iz",  "Nz",  "T7",  "T8",  "P7",  "P8",  "TP9",
    "TP10", "Xa",   "GSR", "RSP", "Temp", "-",  "-",    "-",   "-",   "L1",  "L2",  "L3",  "L4",  "L4a",
    "L4b",  "L5",   "L6",  "L7",  "L8",  "R1",  "R2",   "R3",  "R4",  "R4a", "R4b", "R5",  "R6",  "R7",
    "R8",   "G",
};
static_assert(sizeof(kLabels) / sizeof(kLabels[0]) == 128);

// Upper-cases and drops spaces, so "fp 1", "FP1" and "Fp1" all give the key "FP1".
QString KeyOf(const QString& text)
{
    QString key = text.toUpper();
    key.remove(QLatin1Char(' '));
    return key;
}

// Built once: the labels in upper case, plus the aliases the headsets and files use.
const std::map<QString, std::int32_t>& CodeMap()
{
    // A function-local static is initialised once, on the first lookup, and the C++ rules make
    // that initialisation thread-safe.
    static const std::map<QString, std::int32_t> map = [] {
        std::map<QString, std::int32_t> m;
        for (int code = kFirstCode; code <= kLastCode; ++code) {
            // Codes 102..105 get keys "NA102".."NA105" so each stays reachable; four equal "-"
            // keys would keep only the last code.
            if (code >= 102 && code <= 105) // unused codes share the label "-"
                m[QStringLiteral("NA%1").arg(code)] = code;
            else
                m[KeyOf(QString::fromLatin1(kLabels[code - kFirstCode]))] = code;
        }
        // Aliases: "N/A" gives -1, an empty text or "?" gives 0, and "CM" gives 18, the code
        // labelled "CMF".
        m[QStringLiteral("N/A")] = -1;
        m[QString()] = 0;
        m[QStringLiteral("?")] = 0;
        m[QStringLiteral("CM")] = 18;
        return m;
    }();
    return map;
}

} // namespace

// Example: code 1 reads index 2, "Fp1".
QString LocationLabel(int code)
{
    if (code < kFirstCode || code > kLastCode)
        return QStringLiteral("?");
    return QString::fromLatin1(kLabels[code - kFirstCode]);
}

std::int32_t LocationCodeOf(const QString& text)
{
    const QString key = KeyOf(text);
    // Overlong text counts as unknown before the map is touched.
    if (key.size() > 255)
        return 0;
    const auto& map = CodeMap();
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
}

} // namespace qrx
