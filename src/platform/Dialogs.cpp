/*
 * Routes every dialog request to one process-wide IDialogs: the one last installed, or else a
 * function-local LoggingDialogs that calls Tell, Confirm and Ask with no sink or policy, so
 * messages are logged, questions answered No and inputs cancelled. The sink and policies made here
 * look up Dialogs() inside the lambda on each call, so a later install still redirects them.
 * RecordingDialogs installs itself when built and reinstalls the pointer it found when destroyed,
 * so recorders nest when destroyed in the reverse order of their creation.
 */
#include "platform/Dialogs.h"

#include <QDebug>

namespace qrx {
namespace {

LoggingDialogs& DefaultDialogs()
{
    // Function-local static, built on first use.
    static LoggingDialogs instance;
    return instance;
}

IDialogs* g_installed = nullptr;

} // namespace

IDialogs& Dialogs()
{
    return g_installed ? *g_installed : DefaultDialogs();
}

void InstallDialogs(IDialogs* dialogs)
{
    g_installed = dialogs;
}

MessageSink DialogsSink()
{
    return [](MessageKind kind, const QString& text, const QString& caption) {
        Dialogs().ShowMessage(kind, text, caption);
    };
}

ConfirmPolicy DialogsConfirm()
{
    return [](const QString& question, const QString& caption) { return Dialogs().AskYesNo(question, caption); };
}

InputPolicy DialogsInput()
{
    return [](const QString& caption, const QString& prompt, const QString& initial) {
        return Dialogs().InputBox(caption, prompt, initial);
    };
}

void LoggingDialogs::ShowMessage(MessageKind kind, const QString& text, const QString& caption)
{
    // An empty sink makes Tell log the message as one "[kind] caption: text" line.
    Tell({}, kind, text, caption);
}

bool LoggingDialogs::AskYesNo(const QString& text, const QString& caption)
{
    return Confirm({}, text, caption);
}

std::optional<QString> LoggingDialogs::InputBox(const QString& caption, const QString& prompt,
                                                const QString& initial)
{
    return Ask({}, caption, prompt, initial);
}

// previous_ is read from g_installed before this installs itself; it may be nullptr, which the
// destructor hands back to restore the logging default.
RecordingDialogs::RecordingDialogs() : previous_(g_installed)
{
    InstallDialogs(this);
}

RecordingDialogs::~RecordingDialogs()
{
    InstallDialogs(previous_);
}

void RecordingDialogs::ShowMessage(MessageKind kind, const QString& text, const QString& caption)
{
    calls.push_back({Call::Message, kind, text, caption});
}

bool RecordingDialogs::AskYesNo(const QString& text, const QString& caption)
{
    calls.push_back({Call::Question, MessageKind::Confirmation, text, caption});
    // Answers are used in queue order; e.g. a queue {true, false} answers Yes, then No, and a
    // third question gets No.
    if (yesNoAnswers.empty())
        return false;
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return answer;
}

std::optional<QString> RecordingDialogs::InputBox(const QString& caption, const QString& prompt,
                                                  const QString&)
{
    // The prompt is kept as the text with kind Information; the initial value is not recorded.
    calls.push_back({Call::Input, MessageKind::Information, prompt, caption});
    if (inputAnswers.empty())
        return std::nullopt;
    const QString answer = inputAnswers.front();
    inputAnswers.pop_front();
    // A queued null QString cancels this one input, whereas an empty but non-null QString comes
    // back as an empty answer.
    if (answer.isNull())
        return std::nullopt;
    return answer;
}

QStringList RecordingDialogs::Texts() const
{
    QStringList texts;
    for (const auto& call : calls)
        texts << call.text;
    return texts;
}

bool RecordingDialogs::Saw(const QString& text) const
{
    for (const auto& call : calls)
        if (call.text == text)
            return true;
    return false;
}

} // namespace qrx
