// Messages and questions of core units: the defaults without an owner, and the
// sink and policy that reach whatever dialogs are installed when they are used.
#include "platform/Dialogs.h"
#include "platform/OperatorReport.h"

#include <gtest/gtest.h>

using namespace qrx;

// Empty function objects stand for a missing sink, confirm policy or input policy. Tell only logs,
// Confirm answers No and Ask returns no value, even with dialog answers queued.
TEST(OperatorReport, NothingSuppliedMeansLoggedMessagesNoForEveryQuestionAndCancelledInputs)
{
    // No sink: the message is logged and nothing else happens (no dialog is reached).
    RecordingDialogs dialogs;
    Tell({}, MessageKind::Error, QStringLiteral("Cannot open x"));
    EXPECT_FALSE(Confirm({}, QStringLiteral("Overwrite?"), QStringLiteral("Confirm")));
    dialogs.yesNoAnswers = {true};
    EXPECT_FALSE(Confirm({}, QStringLiteral("Overwrite?"))) << "an installed dialog must not answer for a missing policy";
    dialogs.inputAnswers = {QStringLiteral("7")};
    EXPECT_EQ(Ask({}, QStringLiteral("Unit Serial number?"), QStringLiteral("value:"), QStringLiteral("1")), std::nullopt);
    // A RecordingDialogs is installed and given answers, yet no call reached it.
    EXPECT_TRUE(dialogs.calls.empty());
}

// TOperatorLog records every message, question and input prompt in order. For Ask, the prompt is
// stored as the text and the first argument as the caption. A question asked without a caption
// stores an empty one.
TEST(OperatorReport, SinkAndPolicyPassKindTextAndCaptionThrough)
{
    TOperatorLog told;
    told.Answers = {true};
    Tell(told.Sink(), MessageKind::Warning, QStringLiteral("cut"), QStringLiteral("Warning"));
    EXPECT_TRUE(Confirm(told.Ask(), QStringLiteral("Proceed?"), QStringLiteral("Confirm")));
    EXPECT_FALSE(Confirm(told.Ask(), QStringLiteral("Again?"))) << "no answer left is No";
    // A null QString among the queued inputs counts as a cancel, just as an empty queue does.
    told.Inputs = {QStringLiteral("12"), QString()};
    EXPECT_EQ(Ask(told.Input(), QStringLiteral("Count?"), QStringLiteral("records:"), QStringLiteral("5")),
              std::optional<QString>(QStringLiteral("12")));
    EXPECT_EQ(Ask(told.Input(), QStringLiteral("Count?"), QStringLiteral("records:")), std::nullopt) << "a null text cancels";
    EXPECT_EQ(Ask(told.Input(), QStringLiteral("Count?"), QStringLiteral("records:")), std::nullopt) << "none left cancels";
    EXPECT_EQ(told.Messages, (std::vector<TOperatorMessage>{{MessageKind::Warning, "cut", "Warning"},
                                                            {MessageKind::Confirmation, "Proceed?", "Confirm"},
                                                            {MessageKind::Confirmation, "Again?", ""},
                                                            {MessageKind::Confirmation, "records:", "Count?"},
                                                            {MessageKind::Confirmation, "records:", "Count?"},
                                                            {MessageKind::Confirmation, "records:", "Count?"}}));
    EXPECT_TRUE(told.Saw(QStringLiteral("Proceed?")));
    // "Proceed" is not found, so Saw does not match a prefix of a recorded text.
    EXPECT_FALSE(told.Saw(QStringLiteral("Proceed")));
}

// The policies are created before RecordingDialogs is installed, yet they still reach it, so they
// find the dialogs when called rather than when created.
TEST(OperatorReport, DialogsSinkConfirmAndInputUseTheDialogsInstalledWhenCalled)
{
    // Made before any test dialogs are installed, as a window hands them out at start-up.
    const MessageSink sink = DialogsSink();
    const ConfirmPolicy confirm = DialogsConfirm();
    const InputPolicy input = DialogsInput();
    RecordingDialogs dialogs;
    dialogs.inputAnswers = {QStringLiteral("-1")};
    dialogs.yesNoAnswers = {true, false};
    sink(MessageKind::Information, QStringLiteral("Conversion complete"), QString());
    EXPECT_TRUE(confirm(QStringLiteral("Overwrite existing x*.* file(s)?"), QString()));
    EXPECT_FALSE(confirm(QStringLiteral("Analog Reset is ON! Do you want to proceed?"), QStringLiteral("Confirm")));
    // Three calls are logged: the message, then the two questions, answered Yes and then No.
    ASSERT_EQ(dialogs.calls.size(), 3u);
    EXPECT_EQ(dialogs.calls[0].type, RecordingDialogs::Call::Message);
    EXPECT_EQ(dialogs.calls[0].kind, MessageKind::Information);
    EXPECT_EQ(dialogs.calls[0].text, QStringLiteral("Conversion complete"));
    EXPECT_EQ(dialogs.calls[2].caption, QStringLiteral("Confirm"));
    EXPECT_EQ(input(QStringLiteral("Read calabrtion page (0..7) (-1: all)?"), QStringLiteral("page number:"),
                    QStringLiteral("0")),
              std::optional<QString>(QStringLiteral("-1")));
    ASSERT_EQ(dialogs.calls.size(), 4u);
    EXPECT_EQ(dialogs.calls[3].type, RecordingDialogs::Call::Input);
    // The first argument to the input policy becomes the dialog's caption.
    EXPECT_EQ(dialogs.calls[3].caption, QStringLiteral("Read calabrtion page (0..7) (-1: all)?"));
}
