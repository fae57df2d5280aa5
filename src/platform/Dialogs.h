#pragma once
// Message boxes, Yes/No questions and input boxes of the window layer (and of
// the montage code that still asks directly). The window installs an
// implementation that shows real dialogs; tests install a RecordingDialogs;
// without either (headless runs) the questions are logged and answered with
// the safe default. Core units that report through a MessageSink or ask
// through a ConfirmPolicy or InputPolicy (platform/OperatorReport.h) reach
// these dialogs when their owner hands them DialogsSink() / DialogsConfirm() /
// DialogsInput().
// Called from the UI thread only.
#include "platform/OperatorReport.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

namespace qrx {

class IDialogs {
public:
    virtual ~IDialogs() = default;
    virtual void ShowMessage(MessageKind kind, const QString& text, const QString& caption) = 0;
    // true = Yes
    virtual bool AskYesNo(const QString& text, const QString& caption) = 0;
    // empty = cancelled
    virtual std::optional<QString> InputBox(const QString& caption, const QString& prompt,
                                            const QString& initial) = 0;
};

// The one installed instance; the logging default when nothing is installed.
IDialogs& Dialogs();
// Installs `dialogs` (not owned); nullptr puts the logging default back.
void InstallDialogs(IDialogs* dialogs);

// A sink, a confirmation and an input that go to whatever dialogs are installed when
// they are called (not when they are made).
MessageSink DialogsSink();
ConfirmPolicy DialogsConfirm();
InputPolicy DialogsInput();

// Headless: every call becomes a log line; questions answer No, input boxes cancel.
class LoggingDialogs : public IDialogs {
public:
    void ShowMessage(MessageKind kind, const QString& text, const QString& caption) override;
    bool AskYesNo(const QString& text, const QString& caption) override;
    std::optional<QString> InputBox(const QString& caption, const QString& prompt,
                                    const QString& initial) override;
};

// For tests: keeps every call and answers from queues the test fills.
class RecordingDialogs : public IDialogs {
public:
    struct Call {
        enum Type { Message, Question, Input } type;
        MessageKind kind;
        QString text;
        QString caption;
    };

    RecordingDialogs();
    ~RecordingDialogs() override;
    RecordingDialogs(const RecordingDialogs&) = delete;
    RecordingDialogs& operator=(const RecordingDialogs&) = delete;

    void ShowMessage(MessageKind kind, const QString& text, const QString& caption) override;
    bool AskYesNo(const QString& text, const QString& caption) override;
    std::optional<QString> InputBox(const QString& caption, const QString& prompt,
                                    const QString& initial) override;

    std::vector<Call> calls;
    std::deque<bool> yesNoAnswers;                 // default No when empty
    std::deque<QString> inputAnswers; // a null QString, or none left, cancels

    QStringList Texts() const;
    bool Saw(const QString& text) const;

private:
    IDialogs* previous_;
};

} // namespace qrx
