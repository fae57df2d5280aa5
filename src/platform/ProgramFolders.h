#pragma once
// Where the program keeps its files. The data folder holds logs, the port
// history, the settings file, the operator's montages and the other program
// files; recordings go to the recordings folder unless a path is chosen.
// Without a data folder given on the command line they are the user's
// application data folder and a "QRX-Streamer" folder among the user's
// documents; with one given, both are that folder. Paths are absolute.
#include <QString>

namespace qrx {

inline constexpr const char* kProgramFolderName = "QRX-Streamer";

struct TProgramFolders {
    QString Data;
    QString Recordings;
};

// The folders from the --data-dir option (empty: none given; relative names
// follow `workingDir`), the per-user application data folder `appDataBase` and
// the user's documents folder `documentsBase` (empty: none known, recordings
// then go to the data folder). Makes nothing.
TProgramFolders ResolveProgramFolders(const QString& dataDirOption, const QString& workingDir,
                                      const QString& appDataBase, const QString& documentsBase);

// The same with the system's standard places; the application name must be
// kProgramFolderName and the organisation name empty, so that the data folder
// is ".../QRX-Streamer".
TProgramFolders StandardProgramFolders(const QString& dataDirOption);

// Makes the folders that are missing; false with *error naming the folder that
// could not be made and why.
bool MakeProgramFolders(const TProgramFolders& folders, QString* error);

} // namespace qrx
