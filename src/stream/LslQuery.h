#pragma once
// Resolve queries: the boolean XPath 1.0 expressions LSL resolvers send (for example
// "session_id='default' and name='QRX-Streamer EEG'"), evaluated on a stream's info tree.
//
// The subset: paths of child names from <info> ("name", "desc/channels/channel/label"),
// literals in either quote style, numbers, = != < <= > >=, and, or, parentheses, and the
// functions not(), starts-with(), contains(), count(), string(), number(), true(), false().
// Comparisons follow XPath: a path compares by any of its elements' texts, a number compares
// numerically. An empty query matches; one that cannot be parsed (or is longer than 4096
// characters or nested deeper than 32) matches nothing. Pure; any thread.
#include "stream/LslStreamInfo.h"

#include <QString>

namespace qrx
{

enum class TLslQueryResult : std::uint8_t { Match, NoMatch, Invalid };

TLslQueryResult EvaluateLslQuery(const QString& query, const TLslXmlNode& info);
inline bool LslQueryMatches(const QString& query, const TLslXmlNode& info)
{
    return EvaluateLslQuery(query, info) == TLslQueryResult::Match;
}

} // namespace qrx
