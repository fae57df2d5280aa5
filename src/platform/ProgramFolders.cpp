/*
 * Works out the data and recordings folders and creates them. ResolveProgramFolders only computes
 * paths, StandardProgramFolders feeds it Qt's standard locations, and MakeProgramFolders then
 * creates whichever folder is missing.
 */
#include "platform/ProgramFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qrx {

TProgramFolders ResolveProgramFolders(const QString& dataDirOption, const QString& workingDir,
                                      const QString& appDataBase, const QString& documentsBase)
{
    TProgramFolders f;
    if (!dataDirOption.isEmpty()) {
        // A relative option follows workingDir; e.g. "data" with /home/u gives /home/u/data, and
        // recordings share it.
        f.Data = QDir::cleanPath(QDir(workingDir).absoluteFilePath(dataDirOption));
        f.Recordings = f.Data;
        return f;
    }
    f.Data = QDir::cleanPath(appDataBase);
    f.Recordings = documentsBase.isEmpty()
                       ? f.Data
                       : QDir::cleanPath(documentsBase + QLatin1Char('/') + QLatin1String(kProgramFolderName));
    return f;
}

TProgramFolders StandardProgramFolders(const QString& dataDirOption)
{
    QString appData = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (appData.isEmpty())
        appData = QDir::homePath() + QStringLiteral("/.local/share/") + QLatin1String(kProgramFolderName);
    return ResolveProgramFolders(dataDirOption, QDir::currentPath(), appData,
                                 QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

bool MakeProgramFolders(const TProgramFolders& folders, QString* error)
{
    // Data is checked first, so a failure there returns before Recordings is tried.
    for (const QString& folder : {folders.Data, folders.Recordings}) {
        const QFileInfo info(folder);
        if (info.isDir())
            continue;
        const QString why = info.exists() ? QStringLiteral("a file of that name is in the way")
                                           : QStringLiteral("it cannot be made here (check the permissions of the "
                                                            "folders above it)");
        // A non-folder already at that path fails without trying mkpath; mkpath also makes missing
        // parents.
        if (info.exists() || !QDir().mkpath(folder)) {
            if (error)
                *error = QStringLiteral("Cannot make the folder ") + folder + QStringLiteral(": ") + why;
            return false;
        }
    }
    return true;
}

} // namespace qrx
