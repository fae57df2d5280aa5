#pragma once
// Reads an EDF+ file back: the header's signals and the annotations of its
// "EDF Annotations" signal. What the BIDS export describes (channels,
// duration, events) is taken from the file it describes, so the sidecars
// always match the data. Reads the whole file once; any thread.
#include "record/BidsDataset.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace qrx {

struct TEdfContents {
    QStringList Labels;          // every signal, "EDF Annotations" included
    QStringList Units;           // physical dimension of each signal
    std::vector<int> SamplesPerRecord;
    std::int64_t Records = 0;
    double RecordDuration = 0.0; // seconds
    double Duration() const { return double(Records) * RecordDuration; }
    // Annotations with a text, in file order (time-keeping annotations left out).
    std::vector<TBidsAnnotation> Annotations;
};

// False with the reason in `error` when the file cannot be read or is no EDF+ file.
bool ReadEdfContents(const QString& fileName, TEdfContents& out, QString& error);

} // namespace qrx
