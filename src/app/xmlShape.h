#ifndef XMLSHAPE_H
#define XMLSHAPE_H

// The shape of an XML document, measured before an XML parser sees it. Qt's
// readers cost more than the bytes they are given in three ways, so a file
// that is read must stay inside the limits of its format first: the DOM
// reader recurses once per nesting level (tens of thousands of levels
// overflow its stack), every element becomes a node (a million empty elements
// fill gigabytes), and the attributes of one element are compared with each
// other pair by pair (forty thousand of them take seconds, a million hours).
// A document type declaration is refused: its entities could expand a small
// file into a huge one, with elements where no tag shows.
//
// The scan reads the text once, piece by piece as it arrives, counts as it
// goes and stops at the first limit passed; it never builds anything.
// Comments, CDATA sections, processing instructions and quoted attribute
// values hold no elements. Text with a byte order mark of UTF-16 or UTF-32 is
// measured on its characters (as bytes, every end tag "<\0/" would look like
// a start tag); any other encoding on its bytes.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

class QTextDecoder;

struct xmlShapeLimits_t {
    int maxDepth = 0;        // deepest nesting of elements (the root is level 1)
    qint64 maxElements = 0;  // elements in the whole document
    int maxAttributes = 0;   // attributes of one element
};

class xmlShapeScanner
{
public:
    explicit xmlShapeScanner(const xmlShapeLimits_t &limits);
    ~xmlShapeScanner();
    xmlShapeScanner(const xmlShapeScanner &) = delete;
    xmlShapeScanner &operator=(const xmlShapeScanner &) = delete;

    // Measures the next piece of the document. False from the first limit
    // passed on (the piece holding it included); problem() then says which
    // ("the elements are nested more than 16 levels deep").
    bool feed(const char *data, qint64 size);
    bool feed(const QString &text);
    const QString &problem() const { return why; }

private:
    template <typename Char>
    void scan(const Char *text, qint64 size);
    void step(ushort c);

    enum state_t { TEXT, OPEN, BANG, COMMENT_OPEN, COMMENT, CDATA_OPEN, CDATA, INSTRUCTION, END_TAG, START_TAG };

    xmlShapeLimits_t limits;
    QString why;
    state_t state = TEXT;
    int matched = 0;        // characters of a marker seen so far ("[CDATA[", "-->", "]]>")
    ushort quote = 0;       // the quote a start tag's value is inside, 0 outside
    ushort previous = 0;    // the character before this one inside a tag or instruction
    int depth = 0;
    qint64 elements = 0;
    int attributes = 0;
    QByteArray head;        // the first bytes, until the encoding is known
    bool encodingKnown = false;
    std::unique_ptr<QTextDecoder> decoder; // set for UTF-16 and UTF-32 text
};

// A whole document measured at once: "" when it keeps the limits, else the
// reason.
QString xmlShapeProblem(const QByteArray &document, const xmlShapeLimits_t &limits);
QString xmlShapeProblem(const QString &document, const xmlShapeLimits_t &limits);

#endif // XMLSHAPE_H
