/*
 * Builds the stream info documents for the two published streams. MakeEegInfo and MakeMarkerInfo
 * fill a TLslStreamInfo from the session's description. Tree lays its fields out as a TLslXmlNode
 * tree, and Xml writes that tree as UTF-8 text through Write and LslXmlEscape. Numeric fields go
 * through LslNumber so they share one fixed-point form, and source ids go through LslSourceId.
 * Nothing keeps state between calls.
 */
#include "stream/LslStreamInfo.h"

#include <QUuid>

#include <cmath>

namespace qrx
{

TLslXmlNode& TLslXmlNode::Add(const QString& name, const QString& text)
{
    // The returned reference points into Children, so it is valid only until the next Add on this
    // same node, which may reallocate the vector; add grandchildren through it before adding
    // siblings.
    Children.push_back(TLslXmlNode{name, text, {}});
    return Children.back();
}

// Returns the first child with that name, or nullptr; later children with the same name are never
// reached, and the pointer dies with the next Add on this node.
const TLslXmlNode* TLslXmlNode::Child(const QString& name) const
{
    for (const auto& c : Children) {
        if (c.Name == name)
            return &c;
    }
    return nullptr;
}

QString TLslXmlNode::StringValue() const
{
    // Depth-first: own text first, then each child's string value in order, so text "x" with
    // children "y" and "z" yields "xyz".
    QString all = Text;
    for (const auto& c : Children)
        all += c.StringValue();
    return all;
}

QString LslXmlEscape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Control characters other than tab, LF and CR, and U+FFFE and U+FFFF, are dropped rather than
    // replaced, so the output can be shorter than the input.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '&')
            out += QLatin1String("&amp;");
        else if (u == '<')
            out += QLatin1String("&lt;");
        else if (u == '>')
            out += QLatin1String("&gt;");
        else if (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
            continue; // not allowed in XML 1.0
        else if (u == 0xFFFE || u == 0xFFFF)
            continue;
        else
            out += c;
    }
    return out;
}

QString LslNumber(double value)
{
    // Infinite and NaN values are written as zero.
    if (!std::isfinite(value))
        value = 0.0;
    const double magnitude = std::fabs(value);
    // Counts the digits before the point, at least 1. For 250.0, log10 gives 2.39, floor 2, plus 1
    // is 3, so 13 decimals follow: "250.0000000000000". Values below 1 get 15 decimals, and values
    // of 1e15 or more get none.
    int integerDigits = magnitude < 1.0 ? 1 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
    const int decimals = std::max(0, 16 - integerDigits);
    return QString::number(value, 'f', decimals);
}

QString LslSourceId(const QString& model, const QString& serialNumber, const QString& kind)
{
    // Lower-cases the text, keeps a–z and 0–9, and turns each run of other characters into one
    // dash. A leading run adds nothing because out is still empty, and trailing dashes are
    // chopped, so " QRX 24 / A " becomes "qrx-24-a".
    const auto clean = [](const QString& text) {
        QString out;
        bool dash = false;
        for (const QChar c : text.toLower()) {
            if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
                out += c;
                dash = false;
            } else if (!dash && !out.isEmpty()) {
                out += QLatin1Char('-');
                dash = true;
            }
        }
        while (out.endsWith(QLatin1Char('-')))
            out.chop(1);
        return out;
    };
    QString m = clean(model);
    QString s = clean(serialNumber);
    // An empty cleaned model or serial is replaced, so model "QRX-24" with no serial and kind
    // "eeg" gives "qrx-24-unknown-eeg"; the kind is cleaned but never replaced.
    if (m.isEmpty())
        m = QStringLiteral("qrx");
    if (s.isEmpty())
        s = QStringLiteral("unknown");
    return m + QLatin1Char('-') + s + QLatin1Char('-') + clean(kind);
}

QString NewLslUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

namespace
{

void AddAcquisition(TLslXmlNode& desc, const TLslStreamDescription& d)
{
    auto& acq = desc.Add(QStringLiteral("acquisition"));
    acq.Add(QStringLiteral("software"), QStringLiteral("QRX-Streamer"));
    acq.Add(QStringLiteral("model"), d.Model);
    acq.Add(QStringLiteral("serial_number"), d.SerialNumber);
}

} // namespace

TLslStreamInfo MakeEegInfo(const TLslStreamDescription& d, const TLslIdentity& identity)
{
    TLslStreamInfo info;
    info.Name = QString::fromLatin1(kLslEegStreamName);
    info.Type = QStringLiteral("EEG");
    // The channel count follows the label list, so a description without labels publishes zero
    // channels.
    info.ChannelCount = static_cast<int>(d.ChannelLabels.size());
    info.Format = TLslFormat::Float32;
    info.SourceId = LslSourceId(d.Model, d.SerialNumber, QStringLiteral("eeg"));
    // Zero, negative and NaN rates all become 0, the value the info reads as irregular.
    info.NominalRate = d.SampleRate > 0 ? d.SampleRate : 0.0;
    info.Identity = identity;
    // channels refers into info.Desc.Children; the later Adds on info.Desc may move it, which does
    // no harm because it is not used after the loop.
    auto& channels = info.Desc.Add(QStringLiteral("channels"));
    for (const QString& label : d.ChannelLabels) {
        auto& ch = channels.Add(QStringLiteral("channel"));
        ch.Add(QStringLiteral("label"), label);
        ch.Add(QStringLiteral("unit"), QStringLiteral("microvolts"));
        ch.Add(QStringLiteral("type"), QStringLiteral("EEG"));
    }
    info.Desc.Add(QStringLiteral("reference")).Add(QStringLiteral("label"), d.Reference);
    info.Desc.Add(QStringLiteral("filtering"), d.Filters);
    AddAcquisition(info.Desc, d);
    return info;
}

TLslStreamInfo MakeMarkerInfo(const TLslStreamDescription& d, const TLslIdentity& identity)
{
    TLslStreamInfo info;
    info.Name = QString::fromLatin1(kLslMarkerStreamName);
    info.Type = QStringLiteral("Markers");
    info.ChannelCount = 1;
    info.Format = TLslFormat::String;
    info.SourceId = LslSourceId(d.Model, d.SerialNumber, QStringLiteral("markers"));
    info.NominalRate = 0.0;
    info.Identity = identity;
    auto& ch = info.Desc.Add(QStringLiteral("channels")).Add(QStringLiteral("channel"));
    ch.Add(QStringLiteral("label"), QStringLiteral("Marker"));
    ch.Add(QStringLiteral("type"), QStringLiteral("Markers"));
    AddAcquisition(info.Desc, d);
    return info;
}

TLslXmlNode TLslStreamInfo::Tree(bool withDesc) const
{
    TLslXmlNode root{QStringLiteral("info"), {}, {}};
    root.Add(QStringLiteral("name"), Name);
    root.Add(QStringLiteral("type"), Type);
    root.Add(QStringLiteral("channel_count"), QString::number(ChannelCount));
    root.Add(QStringLiteral("channel_format"),
             Format == TLslFormat::Float32 ? QStringLiteral("float32") : QStringLiteral("string"));
    root.Add(QStringLiteral("source_id"), SourceId);
    root.Add(QStringLiteral("nominal_srate"), LslNumber(NominalRate));
    root.Add(QStringLiteral("version"), LslNumber(1.1));
    root.Add(QStringLiteral("created_at"), LslNumber(Identity.CreatedAt));
    root.Add(QStringLiteral("uid"), Identity.Uid);
    root.Add(QStringLiteral("session_id"), Identity.SessionId);
    root.Add(QStringLiteral("hostname"), Identity.Hostname);
    // The address elements stay empty and are written as self-closing tags; the v6 ports are fixed
    // at 0.
    root.Add(QStringLiteral("v4address"));
    root.Add(QStringLiteral("v4data_port"), QString::number(DataPort));
    root.Add(QStringLiteral("v4service_port"), QString::number(ServicePort));
    root.Add(QStringLiteral("v6address"));
    root.Add(QStringLiteral("v6data_port"), QStringLiteral("0"));
    root.Add(QStringLiteral("v6service_port"), QStringLiteral("0"));
    // fullinfo copies the whole Desc subtree, while shortinfo keeps an empty desc element in its
    // place.
    if (withDesc)
        root.Children.push_back(Desc);
    else
        root.Add(QStringLiteral("desc"));
    return root;
}

namespace
{

void Write(QString& out, const TLslXmlNode& node, int depth)
{
    out += QString(depth, QLatin1Char('\t'));
    // A node with neither text nor children becomes "<name />". A leaf with text is written on one
    // line with its text escaped. Any other node opens a block indented one tab per depth.
    if (node.Children.empty() && node.Text.isEmpty()) {
        out += QLatin1Char('<') + node.Name + QLatin1String(" />\n");
        return;
    }
    out += QLatin1Char('<') + node.Name + QLatin1Char('>');
    if (node.Children.empty()) {
        out += LslXmlEscape(node.Text) + QLatin1String("</") + node.Name + QLatin1String(">\n");
        return;
    }
    out += QLatin1Char('\n');
    for (const auto& c : node.Children)
        Write(out, c, depth + 1);
    out += QString(depth, QLatin1Char('\t')) + QLatin1String("</") + node.Name + QLatin1String(">\n");
}

} // namespace

QByteArray TLslStreamInfo::Xml(bool withDesc) const
{
    QString out = QStringLiteral("<?xml version=\"1.0\"?>\n");
    Write(out, Tree(withDesc), 0);
    return out.toUtf8();
}

} // namespace qrx
