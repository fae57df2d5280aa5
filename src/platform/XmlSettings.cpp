/*
 * Keeps settings in memory as sections named by window, each holding properties (a text or a list)
 * and stored values, and moves them to and from an XML file. Load parses into a fresh map and
 * replaces the sections only when the whole file was read; on failure it picks a backup name in
 * keepAside_, and the next Save copies the unusable file there before replacing it.
 * TWindowSettings ties one window's getters and setters to its section: its Save fills the section
 * and its Restore applies it, and only TXmlSettings::Save reaches the disk. ResetSessionSettings
 * deletes the file after a Yes and points the settings at the buffer file.
 */
#include "platform/XmlSettings.h"

#include "platform/OperatorReport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

namespace qrx {
namespace {

const QString kRoot = QStringLiteral("QRXSettings");
const QString kWindow = QStringLiteral("Window");
const QString kProperty = QStringLiteral("Property");
const QString kValue = QStringLiteral("Value");
const QString kItem = QStringLiteral("Item");

// Ends every Load failure message with the name the old file will be kept under.
QString UseDefaultsTail(const QString& backup)
{
    return QStringLiteral(" Every setting starts from its default. The file is kept as ") +
           QDir::toNativeSeparators(backup) + QStringLiteral(" when the settings are saved.");
}

} // namespace

QString DefaultSettingsPath(const QString& programFile, const QString& folder)
{
    const QFileInfo program(programFile);
    // Only a real extension is replaced: "qrx-streamer" gives "qrx-streamer.xml",
    // "QRX-Streamer.exe" gives "QRX-Streamer.xml".
    QString base = program.fileName();
    const QString suffix = program.suffix();
    // The extra character removed is the dot before the suffix.
    if (!suffix.isEmpty())
        base.chop(suffix.size() + 1);
    // An empty file name, for example from an empty programFile, falls back to a fixed base name.
    if (base.isEmpty())
        base = QStringLiteral("qrx-streamer");
    return QDir(folder).filePath(base + QStringLiteral(".xml"));
}

QString ResetBufferPath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("qrx_buff.xml"));
}

// ---------------------------------------------------------------------------
// Section

void TSettingsSection::SetBool(const QString& name, bool value)
{
    // Stored as "true"/"false"; Bool also reads "1"/"0".
    properties_[name] = value ? QStringLiteral("true") : QStringLiteral("false");
}

void TSettingsSection::SetInt(const QString& name, int value)
{
    properties_[name] = QString::number(value);
}

void TSettingsSection::SetDouble(const QString& name, double value)
{
    // QString::number never uses the locale; 17 digits keep the value exactly.
    properties_[name] = QString::number(value, 'g', 17);
}

// A list entry gives no text, the same as a missing one, so typed readers use their fallback.
std::optional<QString> TSettingsSection::Text(const QString& name) const
{
    const auto it = properties_.find(name);
    if (it == properties_.end())
        return std::nullopt;
    if (const QString* s = std::get_if<QString>(&it->second))
        return *s;
    return std::nullopt;
}

std::optional<QStringList> TSettingsSection::List(const QString& name) const
{
    const auto it = properties_.find(name);
    if (it == properties_.end())
        return std::nullopt;
    if (const QStringList* l = std::get_if<QStringList>(&it->second))
        return *l;
    return std::nullopt;
}

bool TSettingsSection::Bool(const QString& name, bool fallback) const
{
    const auto t = Text(name);
    if (!t)
        return fallback;
    // Case and surrounding spaces are ignored: " TRUE " is true; any other word, such as "yes",
    // gives the fallback.
    const QString v = t->trimmed().toLower();
    if (v == QLatin1String("true") || v == QLatin1String("1"))
        return true;
    if (v == QLatin1String("false") || v == QLatin1String("0"))
        return false;
    return fallback;
}

int TSettingsSection::Int(const QString& name, int fallback) const
{
    const auto t = Text(name);
    if (!t)
        return fallback;
    bool ok = false;
    // Text that is not a whole number, such as "12abc", gives the fallback.
    const int v = t->trimmed().toInt(&ok);
    return ok ? v : fallback;
}

double TSettingsSection::Double(const QString& name, double fallback) const
{
    const auto t = Text(name);
    if (!t)
        return fallback;
    bool ok = false;
    const double v = t->trimmed().toDouble(&ok); // C locale: "." only
    // "nan" and "inf" parse but are rejected, so only finite numbers come back.
    return ok && std::isfinite(v) ? v : fallback;
}

std::optional<QString> TSettingsSection::Value(const QString& key) const
{
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

void TSettingsSection::Clear()
{
    properties_.clear();
    values_.clear();
}

// ---------------------------------------------------------------------------
// File

TXmlSettings::TXmlSettings(QString fileName) : fileName_(std::move(fileName)) {}

const TSettingsSection* TXmlSettings::FindSection(const QString& window) const
{
    const auto it = sections_.find(window);
    return it == sections_.end() ? nullptr : &it->second;
}

QStringList TXmlSettings::SectionNames() const
{
    QStringList names;
    for (const auto& [name, section] : sections_)
        names << name;
    return names;
}

QString TXmlSettings::FreeBackupName() const
{
    QString name = fileName_ + QStringLiteral(".bak");
    // Tries name.bak, then name.bak1, name.bak2 and so on; after name.bak999 the last name is
    // returned whether or not it exists.
    for (int i = 1; QFileInfo::exists(name) && i < 1000; ++i)
        name = fileName_ + QStringLiteral(".bak") + QString::number(i);
    return name;
}

TSettingsLoadResult TXmlSettings::Load()
{
    // Cleared first, so after any failed Load no section is found and windows keep their defaults.
    sections_.clear();
    keepAside_.clear();
    TSettingsLoadResult result;
    const QString shown = QDir::toNativeSeparators(fileName_);
    // A missing file carries no message and no backup name; the first Save simply creates it.
    if (fileName_.isEmpty() || !QFileInfo::exists(fileName_)) {
        result.Status = TSettingsStatus::Missing;
        return result;
    }
    QFile file(fileName_);
    if (!file.open(QIODevice::ReadOnly)) {
        // The backup name is chosen now so the message can show it; Save picks a free name again
        // when it copies.
        keepAside_ = FreeBackupName();
        result.Status = TSettingsStatus::Unreadable;
        result.Message = QStringLiteral("The settings file ") + shown + QStringLiteral(" cannot be read (") +
                         file.errorString() + QStringLiteral(").") + UseDefaultsTail(keepAside_);
        return result;
    }

    // Parsing fills a local map that replaces the sections only on success, so a half-read file
    // never leaves part of its settings in use.
    std::map<QString, TSettingsSection> read;
    QXmlStreamReader xml(&file);
    QString problem;
    int version = 0;
    bool sawRoot = false;
    while (!xml.atEnd() && problem.isEmpty()) {
        // Only start elements drive the parse; text, comments and end tags between them are passed
        // over.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The first start element must be the root with a version attribute that is a positive
        // whole number.
        if (!sawRoot) {
            if (xml.name() != kRoot) {
                problem = QStringLiteral("it is not a settings file");
                break;
            }
            sawRoot = true;
            bool ok = false;
            version = xml.attributes().value(QStringLiteral("version")).toInt(&ok);
            if (!ok || version < 1) {
                problem = QStringLiteral("it has no valid format version");
                break;
            }
            // A newer format stops the read with no problem set; it is reported as NewerVersion
            // after the checks below.
            if (version > FormatVersion)
                break; // reported below; its contents are not ours to interpret
            continue;
        }
        if (xml.name() != kWindow) {
            xml.skipCurrentElement();
            continue;
        }
        // The name attribute picks the section; a missing name gives the section with an empty
        // name, and a repeated name merges into the same section, later entries replacing earlier
        // ones.
        TSettingsSection& section = read[xml.attributes().value(QStringLiteral("name")).toString()];
        while (xml.readNextStartElement()) {
            if (xml.name() == kProperty) {
                const QString name = xml.attributes().value(QStringLiteral("name")).toString();
                // A property is a text, or a list of <Item> children.
                QString text;
                QStringList items;
                bool isList = false;
                // Collects the property's text and its Item children up to its own end. Example:
                // two Item children "x" and "y" give the list {"x", "y"}, "5" alone gives the text
                // "5", and an empty element gives an empty text.
                while (!xml.atEnd()) {
                    const auto token = xml.readNext();
                    if (token == QXmlStreamReader::Characters)
                        text += xml.text();
                    else if (token == QXmlStreamReader::StartElement) {
                        if (xml.name() == kItem) {
                            isList = true;
                            // An element nested inside an Item raises an XML error, which makes
                            // the whole file Damaged.
                            items << xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                        } else {
                            xml.skipCurrentElement();
                        }
                    } else if (token == QXmlStreamReader::EndElement) {
                        // This end tag is the property's own, because each Item is consumed by
                        // readElementText and any other child by skipCurrentElement.
                        break;
                    }
                }
                if (isList)
                    section.SetList(name, items);
                else
                    section.SetText(name, text);
            } else if (xml.name() == kValue) {
                const QString key = xml.attributes().value(QStringLiteral("key")).toString();
                // As with Item, a Value holding an element is a parse error.
                section.SetValue(key, xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    // Only the first problem is reported; an XML error carries its line number.
    if (problem.isEmpty() && xml.hasError())
        problem = QStringLiteral("line ") + QString::number(xml.lineNumber()) + QStringLiteral(": ") + xml.errorString();
    // A file without any start element, such as an empty one, ends up here.
    if (problem.isEmpty() && !sawRoot)
        problem = QStringLiteral("it is empty");

    if (!problem.isEmpty()) {
        keepAside_ = FreeBackupName();
        result.Status = TSettingsStatus::Damaged;
        result.Message = QStringLiteral("The settings file ") + shown + QStringLiteral(" is damaged (") + problem +
                         QStringLiteral(").") + UseDefaultsTail(keepAside_);
        return result;
    }
    // Checked after the problems, so a newer file that is also malformed is reported as Damaged.
    if (version > FormatVersion) {
        keepAside_ = FreeBackupName();
        result.Status = TSettingsStatus::NewerVersion;
        result.Message = QStringLiteral("The settings file ") + shown +
                         QStringLiteral(" was written by a newer version of QRX-Streamer (format ") +
                         QString::number(version) + QStringLiteral(", this version reads ") +
                         QString::number(FormatVersion) + QStringLiteral(").") + UseDefaultsTail(keepAside_);
        return result;
    }
    sections_ = std::move(read);
    result.Status = TSettingsStatus::Loaded;
    return result;
}

bool TXmlSettings::Save(QString* message)
{
    const QString shown = QDir::toNativeSeparators(fileName_);
    if (fileName_.isEmpty()) {
        if (message)
            *message = QStringLiteral("The settings are not saved: no settings file is set.");
        return false;
    }
    // A file that could not be used is kept, never overwritten.
    if (!keepAside_.isEmpty() && QFileInfo::exists(fileName_)) {
        const QString backup = FreeBackupName();
        if (!QFile::copy(fileName_, backup)) {
            if (message)
                *message = QStringLiteral("The settings are not saved: the unreadable settings file ") + shown +
                           QStringLiteral(" could not be kept as ") + QDir::toNativeSeparators(backup) +
                           QStringLiteral(", so it is left as it is.");
            return false;
        }
        lastBackup_ = backup;
    }
    // Cleared whether or not a copy was made, so only the first save after a failed Load keeps a
    // backup.
    keepAside_.clear();

    // The per-user data folder does not exist before the first save.
    QDir().mkpath(QFileInfo(fileName_).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves the old file as it was.
    QSaveFile file(fileName_);
    if (!file.open(QIODevice::WriteOnly)) {
        if (message)
            *message = QStringLiteral("The settings cannot be saved to ") + shown + QStringLiteral(" (") +
                       file.errorString() + QStringLiteral(").");
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(kRoot);
    xml.writeAttribute(QStringLiteral("version"), QString::number(FormatVersion));
    // sections_ is a std::map, so windows are written in name order, not in the order they were
    // added.
    for (const auto& [window, section] : sections_) {
        xml.writeStartElement(kWindow);
        xml.writeAttribute(QStringLiteral("name"), window);
        for (const auto& [name, entry] : section.Properties()) {
            xml.writeStartElement(kProperty);
            xml.writeAttribute(QStringLiteral("name"), name);
            // A list becomes Item children; an empty list gives an empty Property element, which
            // Load reads back as empty text.
            if (const QStringList* items = std::get_if<QStringList>(&entry)) {
                for (const QString& item : *items)
                    xml.writeTextElement(kItem, item);
            } else {
                xml.writeCharacters(std::get<QString>(entry));
            }
            xml.writeEndElement();
        }
        for (const auto& [key, text] : section.Values()) {
            xml.writeStartElement(kValue);
            xml.writeAttribute(QStringLiteral("key"), key);
            xml.writeCharacters(text);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    // An error in the writer or in the commit discards the temporary file; the old file stays.
    if (xml.hasError() || !file.commit()) {
        if (message)
            *message = QStringLiteral("The settings cannot be saved to ") + shown + QStringLiteral(" (") +
                       file.errorString() + QStringLiteral(").");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Window binding

TWindowSettings::TWindowSettings(TXmlSettings& file, QString window) : file_(file), window_(std::move(window)) {}

void TWindowSettings::AddProperty(const QString& name, std::function<TSettingsSection::TEntry()> get,
                                  std::function<void(const TSettingsSection::TEntry&)> set)
{
    // Either function may be empty; Save skips an empty getter and Restore an empty setter.
    properties_.push_back({name, std::move(get), std::move(set)});
}

void TWindowSettings::AddBool(const QString& name, std::function<bool()> get, std::function<void(bool)> set)
{
    // The setter accepts the same forms as TSettingsSection::Bool, but any other text or a list
    // leaves the control untouched instead of applying a fallback.
    AddProperty(
        name, [get] { return TSettingsSection::TEntry(get() ? QStringLiteral("true") : QStringLiteral("false")); },
        [set](const TSettingsSection::TEntry& e) {
            const QString* t = std::get_if<QString>(&e);
            if (!t)
                return;
            const QString v = t->trimmed().toLower();
            if (v == QLatin1String("true") || v == QLatin1String("1"))
                set(true);
            else if (v == QLatin1String("false") || v == QLatin1String("0"))
                set(false);
        });
}

void TWindowSettings::AddInt(const QString& name, std::function<int()> get, std::function<void(int)> set)
{
    AddProperty(
        name, [get] { return TSettingsSection::TEntry(QString::number(get())); },
        [set](const TSettingsSection::TEntry& e) {
            if (const QString* t = std::get_if<QString>(&e)) {
                bool ok = false;
                const int v = t->trimmed().toInt(&ok);
                // Text that is not a whole number leaves the control untouched.
                if (ok)
                    set(v);
            }
        });
}

void TWindowSettings::AddDouble(const QString& name, std::function<double()> get, std::function<void(double)> set)
{
    AddProperty(
        name, [get] { return TSettingsSection::TEntry(QString::number(get(), 'g', 17)); },
        [set](const TSettingsSection::TEntry& e) {
            if (const QString* t = std::get_if<QString>(&e)) {
                bool ok = false;
                const double v = t->trimmed().toDouble(&ok);
                if (ok && std::isfinite(v))
                    set(v);
            }
        });
}

void TWindowSettings::AddText(const QString& name, std::function<QString()> get, std::function<void(const QString&)> set)
{
    AddProperty(
        name, [get] { return TSettingsSection::TEntry(get()); },
        [set](const TSettingsSection::TEntry& e) {
            // A list entry is ignored and the control keeps its text.
            if (const QString* t = std::get_if<QString>(&e))
                set(*t);
        });
}

void TWindowSettings::AddList(const QString& name, std::function<QStringList()> get,
                              std::function<void(const QStringList&)> set)
{
    AddProperty(
        name, [get] { return TSettingsSection::TEntry(get()); },
        [set](const TSettingsSection::TEntry& e) {
            if (const QStringList* l = std::get_if<QStringList>(&e))
                set(*l);
            else if (const QString* t = std::get_if<QString>(&e); t && t->isEmpty())
                set({}); // an empty list is written as an empty element
        });
}

void TWindowSettings::AddStoredValue(const QString& key, std::function<QString()> onSave,
                                     std::function<void(const QString&)> onRestore)
{
    stored_.push_back({key, std::move(onSave), std::move(onRestore)});
}

void TWindowSettings::Restore() const
{
    const TSettingsSection* section = file_.FindSection(window_);
    // With no section for this window nothing changes; otherwise properties are applied in the
    // order they were added, then stored values, and a property or key absent from the file leaves
    // its control as it is.
    if (!section)
        return;
    for (const TProperty& p : properties_) {
        const auto it = section->Properties().find(p.Name);
        if (it != section->Properties().end() && p.Set)
            p.Set(it->second);
    }
    for (const TStored& s : stored_)
        if (const auto text = section->Value(s.Key); text && s.OnRestore)
            s.OnRestore(*text);
}

void TWindowSettings::Save() const
{
    // This only fills the in-memory section; nothing reaches the disk until TXmlSettings::Save.
    TSettingsSection& section = file_.Section(window_);
    for (const TProperty& p : properties_) {
        if (!p.Get)
            continue;
        const TSettingsSection::TEntry e = p.Get();
        // The entry is either a list or a text; a list is stored as a list, anything else as text.
        if (const QStringList* l = std::get_if<QStringList>(&e))
            section.SetList(p.Name, *l);
        else
            section.SetText(p.Name, std::get<QString>(e));
    }
    for (const TStored& s : stored_)
        if (s.OnSave)
            section.SetValue(s.Key, s.OnSave());
}

QStringList TWindowSettings::PropertyNames() const
{
    QStringList names;
    // Names come back in the order they were added.
    for (const TProperty& p : properties_)
        names << p.Name;
    return names;
}

// ---------------------------------------------------------------------------
// Reset

QString ResetQuestionText()
{
    return QStringLiteral("Do you want to reset session to the original state? You will be able to get your last "
                          "setting from the qrx_buff.xml file");
}

bool ResetSessionSettings(TXmlSettings& settings, const QString& bufferFile, const ConfirmPolicy& confirm,
                          const std::function<void()>& beforeDelete, QString* message)
{
    // Only an explicit Yes resets; No, Escape or closing the box keeps everything.
    if (!Confirm(confirm, ResetQuestionText(), QStringLiteral("Warning")))
        return false;
    // Runs only after a Yes, and before the file is removed.
    if (beforeDelete)
        beforeDelete();
    const QString current = settings.FileName();
    // A failed delete is reported only through `message`, and only when one is given; the reset
    // still returns true.
    if (!current.isEmpty() && QFileInfo::exists(current) && !QFile::remove(current) && message)
        *message = QStringLiteral("The settings file ") + QDir::toNativeSeparators(current) +
                   QStringLiteral(" could not be deleted; the next start may restore it.");
    // From here Load and Save use the buffer file; the old file is not touched again.
    settings.SetFileName(bufferFile);
    return true;
}

} // namespace qrx
