#pragma once
// The program's session settings bound to its windows: the settings file is
// read when the windows are made, each window's persisted properties are
// restored into its controls (found by their object names) and saved when the
// program closes; "Reset" deletes the file after the operator says Yes. A file
// that cannot be read gives a message and the defaults, and is kept aside at
// the next save. UI thread.
#include "platform/XmlSettings.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace qrx {

class AppSettings {
public:
    // `file`: the settings file; `bufferFile`: where a reset lets the closing program save.
    AppSettings(const QString& file, const QString& bufferFile);
    ~AppSettings();

    // Binds `window` (its section is named by the catalogue) and restores it now;
    // `extra` adds the window's own entries (lists, stored values) first.
    void Bind(QWidget* window, const QString& section, const std::function<void(TWindowSettings&)>& extra = {});
    // Writes every bound window; false with a message for the operator.
    bool Save(QString* message = nullptr);
    // "Reset": true when the program must now close.
    bool Reset(const std::function<void()>& stopAcquisition, QString* message);
    const TSettingsLoadResult& LoadResult() const { return load_; }
    QString FileName() const { return file_.FileName(); }

private:
    TXmlSettings file_;
    QString bufferFile_;
    TSettingsLoadResult load_;
    std::vector<std::unique_ptr<TWindowSettings>> windows_;
};

} // namespace qrx
