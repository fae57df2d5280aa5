#pragma once
// What each window keeps in the session settings file (TXmlSettings): the
// window names used as section names, the persisted control properties in
// their order, the stored values, and the conversion rules of the main
// window's stored values ("COM PORT NUM", "RecFormatCheckGr").
#include <QString>
#include <QStringList>

#include <span>
#include <vector>

namespace qrx {

struct TWindowSettingsCatalog {
    QString Window;           // section name in the file
    QStringList Properties;   // "Control.Property" (or a form property such as "Left")
    QStringList StoredValues; // keys
};

// Every window that takes part, the main window ("Viewer") first.
const std::vector<TWindowSettingsCatalog>& SessionSettingsCatalog();
const TWindowSettingsCatalog* FindSettingsCatalog(const QString& window);

// "COM PORT NUM": the port number of the selected port entry, "-1" when none
// is selected (null text), the entry has no "COM", or nothing is left.
QString ComPortSettingText(const QString& selectedEntry);
// The preferred port number of a restored text; -1 when it is not a number.
int PreferredPortFromText(const QString& text);

// "RecFormatCheckGr" / "RecFormat": "1" or "0" per entry of a format group.
QString FormatChecksText(std::span<const bool> checked);
// Entry i is checked when character i + 1 is "1"; entries beyond the text keep
// their state and characters beyond the entries are ignored.
void ApplyFormatChecksText(const QString& text, std::span<bool> checked);

} // namespace qrx
