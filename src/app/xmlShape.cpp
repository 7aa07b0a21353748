/*
 * Runs a state machine over the characters of an XML text and turns the first limit passed into a
 * sentence. Both feed() overloads end in scan(), which hands one character at a time to step();
 * step() changes the state and raises the counters. The byte overload may first hold back a few
 * bytes to learn the encoding, then measures decoded characters or the raw bytes. State, counters
 * and reason stay in the object between calls, so a document may be cut into pieces anywhere; once
 * a reason is set, later pieces are ignored.
 */
#include "app/xmlShape.h"

#include <QTextCodec>
#include <QTextDecoder>

namespace {

constexpr ushort UTF8_MIB = 106;

// Comments and CDATA sections end at two marks and '>' ("-->", "]]>");
// matched counts the marks seen just before c.
bool closesSection(ushort c, ushort mark, int &matched)
{
    if (c == mark) {
        ++matched;
        return false;
    }
    // Two marks or more will do: in "--->" matched has reached 3 when '>' arrives, and the comment
    // still ends there.
    if (c == '>' && matched >= 2)
        return true;
    matched = 0;
    return false;
}

} // namespace

xmlShapeScanner::xmlShapeScanner(const xmlShapeLimits_t &limits) : limits(limits) {}

xmlShapeScanner::~xmlShapeScanner() = default;

bool xmlShapeScanner::feed(const QString &text)
{
    // A QString is decoded already, so there is no byte order mark left to wait for.
    encodingKnown = true;
    if (why.isEmpty())
        scan(reinterpret_cast<const ushort *>(text.constData()), text.size());
    return why.isEmpty();
}

bool xmlShapeScanner::feed(const char *data, qint64 size)
{
    if (!why.isEmpty())
        return false;
    if (size <= 0)
        return true;
    if (!encodingKnown) {
        // A byte order mark of UTF-16 or UTF-32 starts with 0xff, 0xfe or 0;
        // anything else is measured as bytes at once.
        head.append(data, int(size));
        // size is above 0 here, so head holds at least one byte. Four are waited for because the
        // UTF-16 mark ff fe is also the beginning of the UTF-32 mark ff fe 00 00.
        const uchar first = uchar(head.at(0));
        if (head.size() < 4 && (first == 0xff || first == 0xfe || first == 0))
            return true;
        encodingKnown = true;
        const QTextCodec *utf = QTextCodec::codecForUtfText(head, nullptr);
        if (utf && utf->mibEnum() != UTF8_MIB)
            decoder.reset(utf->makeDecoder());
        // With encodingKnown set, the second call goes straight to the measuring below. The bytes
        // are copied out first because head is emptied before they are read.
        const QByteArray all = head;
        head.clear();
        return feed(all.constData(), all.size());
    }
    if (decoder) {
        // The decoder keeps the bytes of a character cut in two by the end of a piece and
        // completes it with the next piece.
        const QString text = decoder->toUnicode(data, int(size));
        scan(reinterpret_cast<const ushort *>(text.constData()), text.size());
    } else {
        scan(reinterpret_cast<const uchar *>(data), size);
    }
    return why.isEmpty();
}

template <typename Char>
void xmlShapeScanner::scan(const Char *text, qint64 size)
{
    for (qint64 i = 0; i < size && why.isEmpty(); ++i)
        step(ushort(text[i]));
}

void xmlShapeScanner::step(ushort c)
{
    switch (state) {
    case TEXT:
        if (c == '<')
            state = OPEN;
        break;
    case OPEN:
        if (c == '?') {
            state = INSTRUCTION;
            // Cleared so that the '?' of "<?" does not count as the closing one: "<?>" leaves the
            // instruction open.
            previous = 0;
        } else if (c == '/') {
            state = END_TAG;
        } else if (c == '!') {
            state = BANG;
        } else {
            // A start tag; this is the first character of its name.
            if (++elements > limits.maxElements) {
                why = QStringLiteral("the file holds more than %1 elements").arg(limits.maxElements);
                return;
            }
            state = START_TAG;
            quote = 0;
            attributes = 0;
            previous = 0;
            // The character is handled again as part of the tag, so "<>" closes at once and
            // previous is set for a following "/>".
            step(c);
        }
        break;
    case BANG:
        // "<!--" and "<![CDATA[" are text; any other "<!" declares a
        // document type (or is no XML at all).
        if (c == '-') {
            state = COMMENT_OPEN;
        } else if (c == '[') {
            state = CDATA_OPEN;
            // The '[' just read is opener[0]; matching goes on at index 1.
            matched = 1;
        } else {
            why = QStringLiteral("the file holds a document type declaration");
        }
        break;
    case COMMENT_OPEN:
        if (c != '-') {
            why = QStringLiteral("the file holds a document type declaration");
            return;
        }
        state = COMMENT;
        matched = 0;
        break;
    case COMMENT:
        if (closesSection(c, '-', matched))
            state = TEXT;
        break;
    case CDATA_OPEN: {
        static const char opener[] = "[CDATA[";
        if (c != ushort(opener[matched])) {
            why = QStringLiteral("the file holds a document type declaration");
            return;
        }
        if (++matched == 7) {
            state = CDATA;
            matched = 0;
        }
        break;
    }
    case CDATA:
        if (closesSection(c, ']', matched))
            state = TEXT;
        break;
    case INSTRUCTION:
        if (c == '>' && previous == '?')
            state = TEXT;
        previous = c;
        break;
    case END_TAG:
        if (c == '>') {
            // An end tag without a start tag leaves the depth at 0.
            depth = depth > 0 ? depth - 1 : 0;
            state = TEXT;
        }
        break;
    case START_TAG:
        // Up to its '>' outside quotes; "/>" closes it at once. Each
        // attribute has one '=' outside its quotes.
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '=') {
            if (++attributes > limits.maxAttributes) {
                why = QStringLiteral("an element has more than %1 attributes").arg(limits.maxAttributes);
                return;
            }
        } else if (c == '>') {
            // An empty element is as deep as one with children.
            if (depth + 1 > limits.maxDepth) {
                // With maxDepth 2, "<a><b><c/>" stops at c: depth is 2 by then, and 2 + 1 passes
                // the limit.
                why = QStringLiteral("the elements are nested more than %1 levels deep").arg(limits.maxDepth);
                return;
            }
            if (previous != '/')
                ++depth;
            state = TEXT;
        }
        previous = c;
        break;
    }
}

QString xmlShapeProblem(const QString &document, const xmlShapeLimits_t &limits)
{
    xmlShapeScanner scanner(limits);
    scanner.feed(document);
    return scanner.problem();
}

QString xmlShapeProblem(const QByteArray &document, const xmlShapeLimits_t &limits)
{
    xmlShapeScanner scanner(limits);
    scanner.feed(document.constData(), document.size());
    return scanner.problem();
}
