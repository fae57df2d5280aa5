#pragma once
// The Record tab's named events: the sorted list of entries
// "index | name (code)" (index one digit 1..9, code 1..255), adding, removing
// and resetting entries, and placing an event mark from the Mark button or a
// Ctrl + digit hot key. The mark itself is queued by the recording part
// (TOutputSession::ParseEventText), injected as `Queue`.
//
// UI thread only. Messages go to the injected `Messages` sink (the session makes
// them status-line notices: a mark never waits for a box to be closed). The window keeps
// its drop-down list (`RecCommComboBox`), its text, the code box
// (`RecCommTrigSpinEdit`) and the "Hot Key" box in step with the fields here.
#include "platform/OperatorReport.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace qrx {

class TEventMarks {
public:
    static constexpr int MaxEntryChars = 56;
    static constexpr int MaxEvents = 9;

    // Queues an event for the recording: text and code as ParseEventText takes
    // them (code -1: parse it from the text). False when refused.
    using TQueue = std::function<bool(const QString& text, int code)>;

    explicit TEventMarks(TQueue queue = {});

    // ---- state the window shows ----
    QStringList Entries;   // sorted
    QString ListText = InitialText();
    int Code = 1;          // the code box
    bool HotKeyOn = true;  // "Hot Key"
    TQueue Queue;
    // Warnings and errors for the operator (a refused name, a wrong index).
    MessageSink Messages;

    static QString InitialText() { return QStringLiteral("Enter Mark"); }
    static QStringList DefaultEntries();

    // "Add" or Enter in the list: the list's text as typed. True when an entry was added.
    bool AddTyped(const QString& typed);
    // AddEvent with a name already free of "(", ")" and "|".
    bool AddEvent(const QString& name);
    // "Remove": deletes entry `index` (0-based); nothing when out of range.
    void Remove(int index);
    // "Reset" (ResetEvents): the four default entries.
    void ResetEvents();
    // An entry chosen in the list: it becomes the text, the code box gets the
    // number between its parentheses (-1 when none).
    void Select(int index);
    // Entries restored from the settings file, sorted as the list keeps them;
    // an empty list gets the defaults.
    void SetEntries(const QStringList& entries);

    // "Mark": places a mark for the list's text. True when one was queued. The
    // untouched "Enter Mark" (or nothing) is refused with a warning; a name typed
    // without an entry is marked as typed.
    bool Mark();
    // Ctrl + `digit` (1..9) anywhere in the main window. False (nothing done)
    // when the hot keys are off or Ctrl is not held; a digit without an entry
    // warns "Wrong event index".
    bool HotKey(int digit, bool ctrlHeld);
    // The entry a hot key uses: the last whose first character is the digit.
    int HotKeyEntry(int digit) const;

private:
    void Sort();
    // The name an entry's mark carries (button and hot key alike).
    QString EntryName(const QString& entry);
};

} // namespace qrx
