#pragma once
// The session settings file: one XML file holding, per window, the control
// properties it persists and the stored values its handlers convert; each
// window binds its entries through a TWindowSettings that restores them when
// the window is made and saves them when it closes.
//
// Layout (format version 1):
//   <QRXSettings version="1">
//     <Window name="Viewer">
//       <Property name="HSComboBox.ItemIndex">2</Property>
//       <Property name="RecCommComboBox.Items"><Item>1 | Eyes Open (1)</Item>...</Property>
//       <Value key="RecFormatCheckGr">0010</Value>
//     </Window>
//   </QRXSettings>
//
// A file that cannot be used (damaged, written by a newer version, not
// readable) leaves every entry at its default and yields a message for the
// operator; the next save first keeps that file aside under a free ".bak" name
// and refuses to write when it cannot, so no settings are lost silently.
// Sections and entries this program does not know are kept as they were read.
// Numbers are written with "." whatever the locale. UI thread only.
#include "platform/OperatorReport.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace qrx {

// The one settings path: the program file's name with its extension (if any)
// replaced by ".xml", in `folder`. Used for reading, writing, the reset and
// the "no settings yet" check alike.
QString DefaultSettingsPath(const QString& programFile, const QString& folder);
// Where the stores write after a reset: "qrx_buff.xml" in `folder`.
QString ResetBufferPath(const QString& folder);

enum class TSettingsStatus {
    Loaded,       // read
    Missing,      // no file yet: defaults, no message
    Damaged,      // not well-formed or not a settings file
    NewerVersion, // written by a later format
    Unreadable,   // exists but cannot be opened
};

struct TSettingsLoadResult {
    TSettingsStatus Status = TSettingsStatus::Missing;
    QString Message; // for the operator; empty when Loaded or Missing
    bool Ok() const { return Status == TSettingsStatus::Loaded || Status == TSettingsStatus::Missing; }
};

// One window's entries as text (or a list of texts).
class TSettingsSection {
public:
    using TEntry = std::variant<QString, QStringList>;

    // ---- properties (control properties, by "Control.Property" name) ----
    void SetText(const QString& name, const QString& value) { properties_[name] = value; }
    void SetList(const QString& name, const QStringList& items) { properties_[name] = items; }
    void SetBool(const QString& name, bool value);
    void SetInt(const QString& name, int value);
    void SetDouble(const QString& name, double value);

    std::optional<QString> Text(const QString& name) const;
    std::optional<QStringList> List(const QString& name) const;
    // The default when the entry is absent or does not read as the type.
    bool Bool(const QString& name, bool fallback) const;
    int Int(const QString& name, int fallback) const;
    double Double(const QString& name, double fallback) const;
    bool Has(const QString& name) const { return properties_.count(name) != 0; }

    // ---- stored values (named texts the window converts itself) ----
    void SetValue(const QString& key, const QString& text) { values_[key] = text; }
    std::optional<QString> Value(const QString& key) const;

    const std::map<QString, TEntry>& Properties() const { return properties_; }
    const std::map<QString, QString>& Values() const { return values_; }
    bool Empty() const { return properties_.empty() && values_.empty(); }
    void Clear();

private:
    std::map<QString, TEntry> properties_;
    std::map<QString, QString> values_;
};

class TXmlSettings {
public:
    static constexpr int FormatVersion = 1;

    explicit TXmlSettings(QString fileName = {});

    const QString& FileName() const { return fileName_; }
    // Later loads and saves use `fileName` (the reset points the store at its buffer file).
    void SetFileName(const QString& fileName)
    {
        fileName_ = fileName;
        keepAside_.clear(); // an unusable file stays where it was
    }

    // Reads the file into the sections. Anything but Loaded/Missing leaves no
    // sections (every control keeps its default) and a message.
    TSettingsLoadResult Load();
    // Writes every section. False with the operator's text when the file (or
    // the backup of a file that could not be read) cannot be written.
    bool Save(QString* message = nullptr);

    TSettingsSection& Section(const QString& window) { return sections_[window]; }
    const TSettingsSection* FindSection(const QString& window) const;
    QStringList SectionNames() const;
    void Clear() { sections_.clear(); }

    // Name the unusable file is kept under at the next save (empty when none).
    const QString& PendingBackup() const { return keepAside_; }
    // Name the last save kept the unusable file under.
    const QString& LastBackup() const { return lastBackup_; }

private:
    QString FreeBackupName() const;

    QString fileName_;
    std::map<QString, TSettingsSection> sections_;
    QString keepAside_;  // file to keep before the next write
    QString lastBackup_;
};

// One window's binding: properties read from and written to its controls, and
// stored values with their save and restore handlers. Restore applies the
// entries found in the file (absent ones keep the control's default); Save
// writes them all into the window's section.
class TWindowSettings {
public:
    TWindowSettings(TXmlSettings& file, QString window);

    void AddProperty(const QString& name, std::function<TSettingsSection::TEntry()> get,
                     std::function<void(const TSettingsSection::TEntry&)> set);
    // Typed forms for the common control properties.
    void AddBool(const QString& name, std::function<bool()> get, std::function<void(bool)> set);
    void AddInt(const QString& name, std::function<int()> get, std::function<void(int)> set);
    void AddDouble(const QString& name, std::function<double()> get, std::function<void(double)> set);
    void AddText(const QString& name, std::function<QString()> get, std::function<void(const QString&)> set);
    void AddList(const QString& name, std::function<QStringList()> get, std::function<void(const QStringList&)> set);
    void AddStoredValue(const QString& key, std::function<QString()> onSave, std::function<void(const QString&)> onRestore);

    void Restore() const;
    void Save() const;
    const QString& Window() const { return window_; }
    QStringList PropertyNames() const;

private:
    struct TProperty {
        QString Name;
        std::function<TSettingsSection::TEntry()> Get;
        std::function<void(const TSettingsSection::TEntry&)> Set;
    };
    struct TStored {
        QString Key;
        std::function<QString()> OnSave;
        std::function<void(const QString&)> OnRestore;
    };
    TXmlSettings& file_;
    QString window_;
    std::vector<TProperty> properties_;
    std::vector<TStored> stored_;
};

// The "Reset" button. Asks `confirm` ResetQuestionText() (caption "Warning";
// no policy answers No) and goes on only on Yes: runs `beforeDelete` (stop
// acquisition), deletes the settings file and points the store at
// `bufferFile`, where the closing program then saves the current settings.
// True when the program must now close; `message` gets a text when the file
// could not be deleted.
bool ResetSessionSettings(TXmlSettings& settings, const QString& bufferFile, const ConfirmPolicy& confirm,
                          const std::function<void()>& beforeDelete, QString* message = nullptr);

// The question the reset asks.
QString ResetQuestionText();

} // namespace qrx
