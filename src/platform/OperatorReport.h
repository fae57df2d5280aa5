#pragma once
// How core units tell the operator something and put a question to the
// operator without a window of their own. A unit that has something to say
// takes a `MessageSink` (one text of a kind, with the caption a box would
// show); a unit that must ask takes a `ConfirmPolicy` for that question (the
// question's text and caption in, true for Yes out); a unit that needs a
// value typed in takes an `InputPolicy` (caption, prompt and the value first
// shown in; the typed text out, nothing when cancelled). Whoever owns the unit
// supplies them: the window answers through its dialogs, the session passes
// messages on as its reports, tests keep what arrives.
//
// Nothing supplied: a message becomes a log line and a question is answered
// No, the safe answer (nothing overwritten, nothing started); an input is
// cancelled (nothing sent). Sinks and
// policies are called on the thread that uses the unit; the defaults are safe
// on any thread (a recorder converting the headset's memory on a worker
// thread has no sink and so never reaches a window).
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace qrx {

enum class MessageKind { Error, Warning, Information, Confirmation };

using MessageSink = std::function<void(MessageKind kind, const QString& text, const QString& caption)>;
using ConfirmPolicy = std::function<bool(const QString& question, const QString& caption)>;
using InputPolicy =
    std::function<std::optional<QString>(const QString& caption, const QString& prompt, const QString& initial)>;

// Hands `text` to `sink`, or logs it when there is none.
void Tell(const MessageSink& sink, MessageKind kind, const QString& text, const QString& caption = {});
// Asks `policy`; without one the question is logged and answered No.
bool Confirm(const ConfirmPolicy& policy, const QString& question, const QString& caption = {});
// Asks `policy` for a value; without one the request is logged and cancelled.
std::optional<QString> Ask(const InputPolicy& policy, const QString& caption, const QString& prompt,
                           const QString& initial = {});

// One message as a sink received it.
struct TOperatorMessage {
    MessageKind Kind = MessageKind::Information;
    QString Text;
    QString Caption;
    bool operator==(const TOperatorMessage&) const = default;
};

// Keeps what units tell and ask, in order, and answers their questions from
// `Answers` (No when none is left) and their inputs from `Inputs` (cancelled
// when none is left, or for a null QString). For tests, and for callers that
// show the messages later.
class TOperatorLog {
public:
    // A sink and a policy into this log, which must outlive them.
    MessageSink Sink();
    ConfirmPolicy Ask();
    InputPolicy Input(); // kept as MessageKind::Confirmation, text = prompt
    std::vector<TOperatorMessage> Messages; // questions as MessageKind::Confirmation
    std::deque<bool> Answers;
    std::deque<QString> Inputs;
    QStringList Texts() const;
    bool Saw(const QString& text) const;
};

} // namespace qrx
