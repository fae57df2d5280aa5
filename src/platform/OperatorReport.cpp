/*
 * Supplies the fallbacks behind MessageSink, ConfirmPolicy and InputPolicy, and a recording
 * TOperatorLog. Tell, Confirm and Ask call the supplied function when it is non-empty and
 * otherwise write a qInfo line and answer No or nothing. TOperatorLog's Sink, Ask and Input return
 * lambdas that capture this, append to Messages and take answers from the front of Answers and
 * Inputs.
 */
#include "platform/OperatorReport.h"

#include <QDebug>

namespace qrx {
namespace {

const char* KindName(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Error: return "error";
    case MessageKind::Warning: return "warning";
    case MessageKind::Information: return "information";
    case MessageKind::Confirmation: return "question";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer.
    return "message";
}

} // namespace

void Tell(const MessageSink& sink, MessageKind kind, const QString& text, const QString& caption)
{
    if (sink) {
        sink(kind, text, caption);
        return;
    }
    // E.g. kind Warning, caption "Save" and text "Disk full" log "[warning] Save: Disk full".
    qInfo().noquote() << QStringLiteral("[%1] %2: %3").arg(QLatin1String(KindName(kind)), caption, text);
}

bool Confirm(const ConfirmPolicy& policy, const QString& question, const QString& caption)
{
    if (policy)
        return policy(question, caption);
    qInfo().noquote() << QStringLiteral("[question] %1: %2 -> No").arg(caption, question);
    return false;
}

std::optional<QString> Ask(const InputPolicy& policy, const QString& caption, const QString& prompt,
                           const QString& initial)
{
    if (policy)
        return policy(caption, prompt, initial);
    qInfo().noquote() << QStringLiteral("[input] %1: %2 -> cancelled").arg(caption, prompt);
    return std::nullopt;
}

MessageSink TOperatorLog::Sink()
{
    // Captures this by pointer, so the log must outlive every copy of the sink.
    return [this](MessageKind kind, const QString& text, const QString& caption) {
        Messages.push_back({kind, text, caption});
    };
}

ConfirmPolicy TOperatorLog::Ask()
{
    return [this](const QString& question, const QString& caption) {
        Messages.push_back({MessageKind::Confirmation, question, caption});
        if (Answers.empty())
            return false;
        const bool answer = Answers.front();
        Answers.pop_front();
        return answer;
    };
}

InputPolicy TOperatorLog::Input()
{
    return [this](const QString& caption, const QString& prompt, const QString&) -> std::optional<QString> {
        // Input requests are recorded as Confirmation with the prompt as text; the initial value
        // is ignored.
        Messages.push_back({MessageKind::Confirmation, prompt, caption});
        if (Inputs.empty())
            return std::nullopt;
        const QString answer = Inputs.front();
        Inputs.pop_front();
        // A queued null QString cancels; an empty non-null one is returned as an empty value.
        if (answer.isNull())
            return std::nullopt;
        return answer;
    };
}

QStringList TOperatorLog::Texts() const
{
    QStringList texts;
    for (const TOperatorMessage& m : Messages)
        texts << m.Text;
    return texts;
}

bool TOperatorLog::Saw(const QString& text) const
{
    // Exact, case-sensitive match against one whole message text.
    return Texts().contains(text);
}

} // namespace qrx
