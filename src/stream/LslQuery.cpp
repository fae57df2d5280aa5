/*
 * Evaluates an LSL resolve query, a small boolean XPath subset, against a stream's info tree. A
 * single-pass recursive-descent parser computes values while it reads, so no syntax tree is built.
 * Parser walks the levels Or, And, Comparison and Primary, and each level yields a Value that is a
 * node set, string, number or boolean. ToBool, ToString, ToNumber, Compare and CompareAtomic apply
 * XPath's rules for mixing those kinds. EvaluateLslQuery checks length and blankness first; after
 * that, any parse failure, including leftover trailing text, becomes Invalid.
 */
#include "stream/LslQuery.h"

#include <cmath>
#include <limits>
#include <vector>

namespace qrx
{

namespace
{

// Queries longer than this are Invalid before any parsing, which bounds the work done per resolve
// request.
constexpr int kMaxQueryChars = 4096;
// Limit on nesting through parentheses and function arguments; Or fails once depth exceeds it,
// which bounds the parser's recursion.
constexpr int kMaxDepth = 32;

// Result of any subexpression; kind selects which of nodes, s, n or b holds the value, and the
// others keep their defaults.
struct Value {
    enum Kind { Nodes, Str, Num, Bool } kind = Bool;
    std::vector<const TLslXmlNode*> nodes;
    QString s;
    double n = 0.0;
    bool b = false;

    static Value OfBool(bool v)
    {
        Value r;
        r.kind = Bool;
        r.b = v;
        return r;
    }
    static Value OfNum(double v)
    {
        Value r;
        r.kind = Num;
        r.n = v;
        return r;
    }
    static Value OfStr(const QString& v)
    {
        Value r;
        r.kind = Str;
        r.s = v;
        return r;
    }
};

// Follows XPath number rules: surrounding whitespace is ignored, and only an optional leading
// minus, ASCII digits and one point are accepted. So "1e3", "+1", "-" and "1.2.3" all give NaN,
// while " 12 " gives 12 and ".5" gives 0.5.
double NumberOf(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    // XPath numbers: an optional minus, digits, an optional point with digits.
    int i = 0;
    if (t[0] == QLatin1Char('-'))
        ++i;
    bool digits = false, point = false;
    for (; i < t.size(); ++i) {
        // The code-point check rejects non-ASCII digits that isDigit also accepts.
        if (t[i].isDigit() && t[i].unicode() < 128)
            digits = true;
        else if (t[i] == QLatin1Char('.') && !point)
            point = true;
        else
            return std::numeric_limits<double>::quiet_NaN();
    }
    if (!digits)
        return std::numeric_limits<double>::quiet_NaN();
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok ? v : std::numeric_limits<double>::quiet_NaN();
}

// XPath boolean(): a node set is true when non-empty, a string when non-empty, and a number when
// it is neither zero nor NaN.
bool ToBool(const Value& v)
{
    switch (v.kind) {
    case Value::Nodes:
        return !v.nodes.empty();
    case Value::Str:
        return !v.s.isEmpty();
    case Value::Num:
        return v.n != 0.0 && !std::isnan(v.n);
    case Value::Bool:
        return v.b;
    }
    return false;
}

QString ToString(const Value& v)
{
    switch (v.kind) {
    case Value::Nodes:
        // A node set's string is its first node's text only, so
        // string(desc/channels/channel/label) yields the first label.
        return v.nodes.empty() ? QString() : v.nodes.front()->StringValue();
    case Value::Str:
        return v.s;
    case Value::Num:
        if (std::isnan(v.n))
            return QStringLiteral("NaN");
        // Whole numbers below 1e15 print without a fraction (3.0 becomes "3") and stay inside
        // qint64; other values use 17 significant digits, so the text reads back as the same
        // double.
        if (v.n == std::floor(v.n) && std::fabs(v.n) < 1e15)
            return QString::number(static_cast<qint64>(v.n));
        return QString::number(v.n, 'g', 17);
    case Value::Bool:
        return v.b ? QStringLiteral("true") : QStringLiteral("false");
    }
    return {};
}

double ToNumber(const Value& v)
{
    switch (v.kind) {
    case Value::Num:
        return v.n;
    case Value::Bool:
        return v.b ? 1.0 : 0.0;
    // Strings and node sets go through their text, so non-numeric text gives NaN, which makes
    // every comparison except != false.
    default:
        return NumberOf(ToString(v));
    }
}

enum class Op { Eq, Ne, Lt, Le, Gt, Ge };

bool CompareNumbers(double a, Op op, double b)
{
    switch (op) {
    case Op::Eq:
        return a == b;
    case Op::Ne:
        return a != b;
    case Op::Lt:
        return a < b;
    case Op::Le:
        return a <= b;
    case Op::Gt:
        return a > b;
    case Op::Ge:
        return a >= b;
    }
    return false;
}

// Mirrors an ordering operator so the operands can be swapped: "5 < x" is evaluated as "x > 5".
// Equality operators are symmetric and pass through unchanged.
Op Flip(Op op)
{
    switch (op) {
    case Op::Lt:
        return Op::Gt;
    case Op::Le:
        return Op::Ge;
    case Op::Gt:
        return Op::Lt;
    case Op::Ge:
        return Op::Le;
    default:
        return op;
    }
}

// Neither side is a node set.
bool CompareAtomic(const Value& a, Op op, const Value& b)
{
    // Equality picks its type by precedence: boolean if either side is boolean, else number if
    // either side is a number, else string. Ordering always compares numbers.
    if (op == Op::Eq || op == Op::Ne) {
        bool equal;
        if (a.kind == Value::Bool || b.kind == Value::Bool)
            equal = ToBool(a) == ToBool(b);
        else if (a.kind == Value::Num || b.kind == Value::Num)
            equal = ToNumber(a) == ToNumber(b);
        else
            equal = ToString(a) == ToString(b);
        return op == Op::Eq ? equal : !equal;
    }
    return CompareNumbers(ToNumber(a), op, ToNumber(b));
}

bool Compare(const Value& a, Op op, const Value& b)
{
    // With two node sets the result is true when any pair of node texts satisfies op; = and !=
    // compare them as strings, the ordering operators as numbers.
    if (a.kind == Value::Nodes && b.kind == Value::Nodes) {
        for (const auto* x : a.nodes) {
            for (const auto* y : b.nodes) {
                if (CompareAtomic(Value::OfStr(x->StringValue()), op, Value::OfStr(y->StringValue())))
                    return true;
            }
        }
        return false;
    }
    // Puts the node set on the left, so the branch below handles both operand orders.
    if (b.kind == Value::Nodes)
        return Compare(b, Flip(op), a);
    if (a.kind == Value::Nodes) {
        // Against a boolean, the whole set counts as one value that is true when non-empty, rather
        // than being compared node by node.
        if (b.kind == Value::Bool)
            return CompareAtomic(Value::OfBool(ToBool(a)), op, b);
        // Existential: name='x' holds if any node called name has the text x. An empty set fails
        // every comparison, including !=.
        for (const auto* x : a.nodes) {
            if (CompareAtomic(Value::OfStr(x->StringValue()), op, b))
                return true;
        }
        return false;
    }
    return CompareAtomic(a, op, b);
}

class Parser
{
  public:
    Parser(const QString& text, const TLslXmlNode& context) : t_(text), context_(context) {}

    // Parses and evaluates in one pass, and succeeds only when the whole text is consumed, so
    // "name='a' )" is rejected rather than matched on its prefix.
    bool Run(bool* result)
    {
        Value v;
        if (!Or(v, 0))
            return false;
        Skip();
        if (pos_ != t_.size())
            return false;
        *result = ToBool(v);
        return true;
    }

  private:
    void Skip()
    {
        while (pos_ < t_.size() && t_[pos_].isSpace())
            ++pos_;
    }
    bool Peek(QLatin1String word)
    {
        Skip();
        // Compares without advancing; callers move pos_ themselves.
        return t_.mid(pos_, word.size()) == word;
    }
    static bool NameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
    static bool NameChar(QChar c)
    {
        return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') ||
               c == QLatin1Char('.');
    }
    // A keyword such as "and": the word followed by something that cannot continue a name.
    bool Keyword(QLatin1String word)
    {
        Skip();
        if (t_.mid(pos_, word.size()) != word)
            return false;
        const int end = pos_ + static_cast<int>(word.size());
        // This keeps "or" from being taken off the front of a name such as "order".
        if (end < t_.size() && NameChar(t_[end]))
            return false;
        pos_ = end;
        return true;
    }
    bool Name(QString* out)
    {
        Skip();
        if (pos_ >= t_.size() || !NameStart(t_[pos_]))
            return false;
        const int start = pos_;
        while (pos_ < t_.size() && NameChar(t_[pos_]))
            ++pos_;
        *out = t_.mid(start, pos_ - start);
        return true;
    }

    bool Or(Value& out, int depth)
    {
        // Only Or checks depth; parentheses and function arguments re-enter here with depth + 1.
        if (depth > kMaxDepth)
            return false;
        if (!And(out, depth))
            return false;
        while (Keyword(QLatin1String("or"))) {
            Value rhs;
            if (!And(rhs, depth))
                return false;
            // The result is a plain boolean. Both operands are always parsed and evaluated; there
            // is no short-circuit.
            out = Value::OfBool(ToBool(out) || ToBool(rhs));
        }
        return true;
    }
    bool And(Value& out, int depth)
    {
        if (!Comparison(out, depth))
            return false;
        while (Keyword(QLatin1String("and"))) {
            Value rhs;
            if (!Comparison(rhs, depth))
                return false;
            out = Value::OfBool(ToBool(out) && ToBool(rhs));
        }
        return true;
    }
    bool Comparison(Value& out, int depth)
    {
        if (!Primary(out, depth))
            return false;
        // Comparisons chain left to right: a = b = c compares the boolean result of a = b with c.
        for (;;) {
            Skip();
            Op op;
            int len = 1;
            // Two-character operators are tried first, so "<=" is not read as "<" followed by "=".
            if (Peek(QLatin1String("!=")))
                op = Op::Ne, len = 2;
            else if (Peek(QLatin1String("<=")))
                op = Op::Le, len = 2;
            else if (Peek(QLatin1String(">=")))
                op = Op::Ge, len = 2;
            else if (Peek(QLatin1String("=")))
                op = Op::Eq;
            else if (Peek(QLatin1String("<")))
                op = Op::Lt;
            else if (Peek(QLatin1String(">")))
                op = Op::Gt;
            else
                return true;
            pos_ += len;
            Value rhs;
            if (!Primary(rhs, depth))
                return false;
            out = Value::OfBool(Compare(out, op, rhs));
        }
    }
    bool Literal(Value& out)
    {
        // There are no escapes: the literal runs to the next matching quote, so a value cannot
        // contain its own quote character.
        const QChar quote = t_[pos_];
        const int end = t_.indexOf(quote, pos_ + 1);
        if (end < 0)
            return false;
        out = Value::OfStr(t_.mid(pos_ + 1, end - pos_ - 1));
        pos_ = end + 1;
        return true;
    }
    bool Number(Value& out, bool negative)
    {
        const int start = pos_;
        // Digits and points are taken greedily; NumberOf then rejects forms such as "1.2.3", which
        // fails the parse.
        while (pos_ < t_.size() && (t_[pos_].isDigit() || t_[pos_] == QLatin1Char('.')))
            ++pos_;
        const double v = NumberOf(t_.mid(start, pos_ - start));
        if (std::isnan(v))
            return false;
        out = Value::OfNum(negative ? -v : v);
        return true;
    }
    bool Primary(Value& out, int depth)
    {
        Skip();
        if (pos_ >= t_.size())
            return false;
        const QChar c = t_[pos_];
        if (c == QLatin1Char('(')) {
            ++pos_;
            if (!Or(out, depth + 1))
                return false;
            Skip();
            if (pos_ >= t_.size() || t_[pos_] != QLatin1Char(')'))
                return false;
            ++pos_;
            return true;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
            return Literal(out);
        if (c.isDigit() || c == QLatin1Char('.'))
            return Number(out, false);
        // A minus only negates a numeric literal, with optional space after it; "-name" fails to
        // parse.
        if (c == QLatin1Char('-')) {
            ++pos_;
            Skip();
            return pos_ < t_.size() && (t_[pos_].isDigit() || t_[pos_] == QLatin1Char('.')) &&
                   Number(out, true);
        }
        QString name;
        if (!Name(&name))
            return false;
        Skip();
        // A name followed by '(', with spaces allowed between them, is a function call; otherwise
        // it is a path.
        if (pos_ < t_.size() && t_[pos_] == QLatin1Char('('))
            return Function(name, out, depth);
        return Path(name, out);
    }
    bool Path(const QString& first, Value& out)
    {
        // Paths are relative to the info node. Each step keeps the children of the current set
        // that have exactly that name, in document order, so a missing step yields an empty set
        // rather than an error.
        std::vector<const TLslXmlNode*> set{&context_};
        QString step = first;
        for (;;) {
            std::vector<const TLslXmlNode*> next;
            for (const auto* node : set) {
                for (const auto& child : node->Children) {
                    if (child.Name == step)
                        next.push_back(&child);
                }
            }
            set.swap(next);
            Skip();
            // Spaces are allowed before a '/', and Name skips any spaces after it.
            if (pos_ < t_.size() && t_[pos_] == QLatin1Char('/')) {
                ++pos_;
                if (!Name(&step))
                    return false;
                continue;
            }
            break;
        }
        out.kind = Value::Nodes;
        out.nodes = std::move(set);
        return true;
    }
    bool Function(const QString& name, Value& out, int depth)
    {
        ++pos_; // '('
        std::vector<Value> args;
        Skip();
        if (pos_ < t_.size() && t_[pos_] == QLatin1Char(')')) {
            ++pos_;
        } else {
            for (;;) {
                // At most four arguments are accepted; a fifth fails the parse.
                if (args.size() >= 4)
                    return false;
                Value v;
                if (!Or(v, depth + 1))
                    return false;
                args.push_back(std::move(v));
                Skip();
                if (pos_ < t_.size() && t_[pos_] == QLatin1Char(',')) {
                    ++pos_;
                    continue;
                }
                if (pos_ < t_.size() && t_[pos_] == QLatin1Char(')')) {
                    ++pos_;
                    break;
                }
                return false;
            }
        }
        // Dispatch is by name and argument count. An unknown name, a wrong count, or count() of
        // something that is not a node set makes the whole query Invalid.
        const auto n = args.size();
        if (name == QLatin1String("not") && n == 1)
            out = Value::OfBool(!ToBool(args[0]));
        else if (name == QLatin1String("starts-with") && n == 2)
            out = Value::OfBool(ToString(args[0]).startsWith(ToString(args[1])));
        else if (name == QLatin1String("contains") && n == 2)
            out = Value::OfBool(ToString(args[0]).contains(ToString(args[1])));
        else if (name == QLatin1String("count") && n == 1 && args[0].kind == Value::Nodes)
            out = Value::OfNum(static_cast<double>(args[0].nodes.size()));
        else if (name == QLatin1String("string") && n == 1)
            out = Value::OfStr(ToString(args[0]));
        else if (name == QLatin1String("number") && n == 1)
            out = Value::OfNum(ToNumber(args[0]));
        else if (name == QLatin1String("boolean") && n == 1)
            out = Value::OfBool(ToBool(args[0]));
        else if (name == QLatin1String("true") && n == 0)
            out = Value::OfBool(true);
        else if (name == QLatin1String("false") && n == 0)
            out = Value::OfBool(false);
        else
            return false;
        return true;
    }

    // Reference to the caller's query text, so the Parser must not outlive it.
    const QString& t_;
    const TLslXmlNode& context_;
    // Index of the next unread character; each method leaves it just after what it consumed.
    int pos_ = 0;
};

} // namespace

TLslQueryResult EvaluateLslQuery(const QString& query, const TLslXmlNode& info)
{
    // The length is checked before trimming, so surrounding whitespace counts toward the limit.
    if (query.size() > kMaxQueryChars)
        return TLslQueryResult::Invalid;
    // An empty or blank query matches every stream.
    if (query.trimmed().isEmpty())
        return TLslQueryResult::Match;
    bool result = false;
    Parser parser(query, info);
    if (!parser.Run(&result))
        return TLslQueryResult::Invalid;
    return result ? TLslQueryResult::Match : TLslQueryResult::NoMatch;
}

} // namespace qrx
