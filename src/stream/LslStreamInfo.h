#pragma once
// What an LSL stream says about itself: the stream info document (shortinfo without the
// description, fullinfo with it) and the element tree that resolve queries are evaluated on.
//
// `TLslStreamDescription` is what the session knows about the headset and the samples it
// publishes; `MakeEegInfo`/`MakeMarkerInfo` turn it into the two streams' infos. The identity
// fields (uid, creation time, host name, session id) are passed in, so everything here is pure.
// Any thread.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace qrx
{

// The channel formats this program publishes.
enum class TLslFormat : std::uint8_t { Float32, String };

// One element of the info document: a name, its text and child elements (no attributes).
struct TLslXmlNode {
    QString Name;
    QString Text;
    std::vector<TLslXmlNode> Children;

    TLslXmlNode& Add(const QString& name, const QString& text = {});
    const TLslXmlNode* Child(const QString& name) const;
    // XPath string value: the text of this element and all its descendants, in order.
    QString StringValue() const;
};

// What the session publishes, in its words.
struct TLslStreamDescription {
    QString Model;             // headset model as listed, e.g. "QRX-24"
    QString SerialNumber;      // as the headset reports it; empty when unknown
    double SampleRate = 300.0; // the adopted rate, samples per second
    QStringList ChannelLabels; // one per published channel, in channel order
    QString Reference;         // the reference the samples are taken against, e.g. "Cz"
    QString Filters;           // the filtering applied, e.g. "high-pass 0.5 Hz; low-pass 40 Hz" or "none"

    bool operator==(const TLslStreamDescription&) const = default;
};

// Identity of one publication (new uid for every start).
struct TLslIdentity {
    QString Uid;            // lower-case UUID, no braces
    double CreatedAt = 0.0; // LslLocalClock() at the start
    QString Hostname;
    QString SessionId = QStringLiteral("default");
};

struct TLslStreamInfo {
    QString Name;
    QString Type;
    int ChannelCount = 0;
    TLslFormat Format = TLslFormat::Float32;
    QString SourceId;
    double NominalRate = 0.0; // 0: irregular
    TLslIdentity Identity;
    quint16 DataPort = 0;    // TCP
    quint16 ServicePort = 0; // UDP
    TLslXmlNode Desc{QStringLiteral("desc"), {}, {}};

    // The <info> element tree, with or without the description.
    TLslXmlNode Tree(bool withDesc) const;
    QByteArray ShortInfo() const { return Xml(false); }
    QByteArray FullInfo() const { return Xml(true); }
    QByteArray Xml(bool withDesc) const;
    // Bytes of one value on the wire (strings: 0, they vary).
    int ValueSize() const { return Format == TLslFormat::Float32 ? 4 : 0; }
};

inline constexpr const char* kLslEegStreamName = "QRX-Streamer EEG";
inline constexpr const char* kLslMarkerStreamName = "QRX-Streamer Markers";

// A stable source id from model and serial number: lower case, letters, digits and '-' only (it
// is pasted unquoted into inlets' recovery queries), ending in the stream kind ("eeg", "markers").
QString LslSourceId(const QString& model, const QString& serialNumber, const QString& kind);
// A fresh lower-case UUID4.
QString NewLslUid();

TLslStreamInfo MakeEegInfo(const TLslStreamDescription& description, const TLslIdentity& identity);
TLslStreamInfo MakeMarkerInfo(const TLslStreamDescription& description, const TLslIdentity& identity);

// XML text with & < > escaped, and characters XML 1.0 cannot carry left out.
QString LslXmlEscape(const QString& text);
// A number as LSL writes it: fixed notation with 16 significant digits ("250.0000000000000").
QString LslNumber(double value);

} // namespace qrx
