/*
 * Keeps the Record tab's event entries as strings "index | name (code)" and turns them into marks
 * through the injected Queue. AddTyped strips the mark characters and passes the name to AddEvent.
 * AddEvent picks the lowest free index digit, builds an entry with the current Code, limits it
 * through TOutputSession::LimitMarkText and re-sorts. Select copies an entry into ListText and
 * Code, which Mark then queues. HotKey finds the entry by its leading digit and parses the code
 * from the entry itself.
 */
#include "record/EventMarks.h"

#include "record/K_In_Outputs_Session.h"

#include <algorithm>

namespace qrx {
namespace {

// These three characters delimit the parts of an entry, so a name may not hold them.
bool HasMarkChars(const QString& s)
{
    return s.contains(QLatin1Char('(')) || s.contains(QLatin1Char(')')) || s.contains(QLatin1Char('|'));
}

QString WithoutMarkChars(QString s)
{
    s.remove(QLatin1Char('('));
    s.remove(QLatin1Char(')'));
    s.remove(QLatin1Char('|'));
    return s;
}

} // namespace

TEventMarks::TEventMarks(TQueue queue) : Entries(DefaultEntries()), Queue(std::move(queue)) {}

QStringList TEventMarks::DefaultEntries()
{
    return {QStringLiteral("1 | Eyes Open (1)"), QStringLiteral("2 | Eyes Close (2)"),
            QStringLiteral("3 | Start Experiment (3)"), QStringLiteral("4 | Artifact (4)")};
}

void TEventMarks::Sort()
{
    // Entries beginning with their index digit sort by it, since that digit is the first character
    // compared.
    std::stable_sort(Entries.begin(), Entries.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

bool TEventMarks::AddTyped(const QString& typed)
{
    QString name = typed;
    if (HasMarkChars(name)) {
        name = WithoutMarkChars(name);
        // The list's text shows the cleaned name.
        ListText = name;
        Tell(Messages, MessageKind::Warning, QStringLiteral("A character (, ), or | found and removed"));
    }
    if (name.isEmpty())
        return false;
    return AddEvent(name);
}

bool TEventMarks::AddEvent(const QString& name)
{
    int index = 0;
    // Only an entry's first character counts as its index, so indexes are one digit. Example:
    // entries 1, 2 and 4 give index 3. With all of 1..9 in use the loop stops at 9 with the limit
    // warning.
    for (int i = 1;; ++i) {
        bool used = false;
        for (const QString& e : Entries) {
            // An entry not starting with a digit, e.g. loaded from settings, stops the add with an
            // error.
            if (e.isEmpty() || !e[0].isDigit()) {
                Tell(Messages, MessageKind::Error, QStringLiteral("Error of the event index conversion"));
                return false;
            }
            if (e[0].digitValue() == i)
                used = true;
        }
        if (!used) {
            index = i;
            break;
        }
        if (i >= MaxEvents) {
            Tell(Messages, MessageKind::Warning, QStringLiteral("The maximum number of events =9 is reached"));
            ListText = InitialText();
            return false;
        }
    }
    // Checked after the index search, so a full list reports the limit before a name beginning
    // with a digit is refused.
    if (!name.isEmpty() && name[0].isDigit()) {
        Tell(Messages, MessageKind::Error, QStringLiteral("The event name cannot begin with a numerical. Quit."));
        ListText = InitialText();
        return false;
    }
    const QString entry = QString::number(index) + QStringLiteral(" | ") + name + QStringLiteral(" (") +
                          QString::number(Code) + QLatin1Char(')');
    for (const QString& e : Entries)
        if (e.contains(entry)) {
            Tell(Messages, MessageKind::Warning, QStringLiteral("The item already exists"));
            return false;
        }
    // The limited entry is both what the list shows and what is stored.
    ListText = TOutputSession::LimitMarkText(entry, Messages);
    Entries << ListText;
    Sort();
    return true;
}

void TEventMarks::Remove(int index)
{
    if (index >= 0 && index < Entries.size())
        Entries.removeAt(index);
}

void TEventMarks::ResetEvents()
{
    Entries = DefaultEntries();
}

void TEventMarks::Select(int index)
{
    if (index < 0 || index >= Entries.size())
        return;
    ListText = Entries[index];
    Code = TOutputSession::EventCodeOf(ListText);
}

void TEventMarks::SetEntries(const QStringList& entries)
{
    // An empty saved list gets the defaults.
    Entries = entries.isEmpty() ? DefaultEntries() : entries;
    Sort();
}

QString TEventMarks::EntryName(const QString& entry)
{
    // The name between the first "|" and the last "(" (blanks kept).
    QString name = entry.mid(entry.indexOf(QLatin1Char('|')) + 1);
    const qsizetype open = name.lastIndexOf(QLatin1Char('('));
    if (open >= 0)
        name.truncate(open);
    // Mark characters still left, e.g. a ")" after the last "(", are removed.
    if (HasMarkChars(name)) {
        name = WithoutMarkChars(name);
        Tell(Messages, MessageKind::Warning, QStringLiteral("Characters \") ( |\" are found and removed"));
    }
    return name;
}

bool TEventMarks::Mark()
{
    const QString text = ListText;
    if (!Queue)
        return false;
    // The untouched placeholder counts as no text.
    if (text.trimmed().isEmpty() || text == InitialText()) {
        Tell(Messages, MessageKind::Warning, QStringLiteral("Choose an event from the list or type its name, then Mark"));
        return false;
    }
    if (!text.contains(QLatin1Char('|'))) {
        // A name typed without an entry: marked as typed, with the code in its
        // brackets when it has one, else the code box's.
        const qsizetype open = text.indexOf(QLatin1Char('('));
        // "Blink (7)" gives name "Blink " and code 7; "Blink" alone gives -1, so the code box's
        // Code is used.
        const int code = TOutputSession::EventCodeOf(text);
        const QString name = WithoutMarkChars(open >= 0 ? text.left(open) : text);
        if (name.trimmed().isEmpty()) {
            Tell(Messages, MessageKind::Warning, QStringLiteral("Choose an event from the list or type its name, then Mark"));
            return false;
        }
        return Queue(name, code >= 0 ? code : Code);
    }
    // For a list entry the code comes from the code box, which Select sets from the entry.
    return Queue(EntryName(text), Code);
}

int TEventMarks::HotKeyEntry(int digit) const
{
    int found = -1;
    // The last match wins, so of two entries with the same leading digit the later one in sorted
    // order is used.
    for (int i = 0; i < Entries.size(); ++i)
        if (!Entries[i].isEmpty() && Entries[i][0].isDigit() && Entries[i][0].digitValue() == digit)
            found = i;
    return found;
}

bool TEventMarks::HotKey(int digit, bool ctrlHeld)
{
    if (!HotKeyOn || !ctrlHeld || digit < 1 || digit > 9)
        return false;
    const int i = HotKeyEntry(digit);
    if (i < 0) {
        Tell(Messages, MessageKind::Warning, QStringLiteral("Wrong event index"));
        return false;
    }
    // The same name the Mark button writes for this entry.
    const QString entry = Entries[i];
    // Unlike Mark, the code is parsed from the entry, so the code box does not change what a hot
    // key sends.
    return Queue ? Queue(EntryName(entry), TOutputSession::EventCodeOf(entry)) : false;
}

} // namespace qrx
