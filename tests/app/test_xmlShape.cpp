// The shape of an XML document, measured before Qt's readers see it: each
// limit holds exactly at its value and is refused one past it, and what is
// no element (comments, CDATA, instructions, quoted values) is not counted.
#include "app/xmlShape.h"

#include <QTextCodec>

#include <gtest/gtest.h>

TEST(xmlShape, eachLimitHoldsAtItsValueAndFailsOnePast)
{
    xmlShapeLimits_t limits;
    limits.maxDepth = 3;
    limits.maxElements = 5;
    limits.maxAttributes = 2;
    const QString deep = "the elements are nested more than 3 levels deep";
    const QString many = "the file holds more than 5 elements";
    const QString wide = "an element has more than 2 attributes";
    const QString type = "the file holds a document type declaration";
    const struct {
        const char *what;
        QByteArray text;
        QString problem;
    } cases[] = {
        {"three levels", "<a><b><c/></b></a>", ""},
        {"four levels", "<a><b><c><d/></c></b></a>", deep},
        {"four levels, never closed", "<a><b><c><d>", deep},
        {"empty elements do not nest", "<a><b/><b/><b/><b/></a>", ""},
        {"six elements", "<a><b/><b/><b/><b/><b/></a>", many},
        {"two attributes", "<a x=\"1\" y='2'/>", ""},
        {"three attributes", "<a x=\"1\" y='2' z=\"3\"/>", wide},
        // '=', '<' and '>' inside quotes are text.
        {"quoted signs", "<a x=\"a=b>c<d/>\" y='==='/>", ""},
        {"comment", "<a><!-- <b><c><d><e/></d></c></b> --></a>", ""},
        {"cdata", "<a><![CDATA[<b><c><d><e/></d></c></b>]]></a>", ""},
        {"instruction", "<?xml version=\"1.0\"?><?p <b><c><d><e/>?><a/>", ""},
        {"end tags close", "<a><b></b><b></b><b></b></a>", ""},
        {"document type", "<!DOCTYPE a><a/>", type},
        {"entities", "<!DOCTYPE a [<!ENTITY e \"<b/>\">]><a>&e;</a>", type},
        {"empty", "", ""},
        {"not XML", "plain text = no elements", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(xmlShapeProblem(c.text, limits), c.problem) << c.what;
        EXPECT_EQ(xmlShapeProblem(QString::fromUtf8(c.text), limits), c.problem) << c.what << " (characters)";
        // Fed a byte at a time, as a file arrives: the same verdict, and no
        // piece is taken once a limit was passed.
        xmlShapeScanner scanner(limits);
        bool ok = true;
        for (int i = 0; i < c.text.size() && ok; ++i)
            ok = scanner.feed(c.text.constData() + i, 1);
        EXPECT_EQ(scanner.problem(), c.problem) << c.what << " (a byte at a time)";
        EXPECT_EQ(ok, c.problem.isEmpty()) << c.what;
        if (!c.problem.isEmpty()) {
            EXPECT_FALSE(scanner.feed(" ", 1)) << c.what;
        }
    }
}

// UTF-16 text is measured on its characters: measured as bytes, every end tag
// ("<\0/") would look like a start tag.
TEST(xmlShape, utf16TextIsMeasuredOnItsCharacters)
{
    xmlShapeLimits_t limits;
    limits.maxDepth = 2;
    limits.maxElements = 100;
    limits.maxAttributes = 4;
    const QString text = "<a><b x=\"1\"></b><b></b><b></b></a>";
    for (const char *codec : {"UTF-16LE", "UTF-16BE", "UTF-32LE"}) {
        QTextCodec *c = QTextCodec::codecForName(codec);
        ASSERT_NE(c, nullptr);
        QTextEncoder *encoder = c->makeEncoder(QTextCodec::DefaultConversion); // with a byte order mark
        const QByteArray bytes = encoder->fromUnicode(text);
        delete encoder;
        EXPECT_EQ(xmlShapeProblem(bytes, limits), "") << codec;
        limits.maxElements = 3;
        EXPECT_EQ(xmlShapeProblem(bytes, limits), "the file holds more than 3 elements") << codec;
        // A byte at a time: the byte order mark is recognised across pieces.
        xmlShapeScanner scanner(limits);
        for (int i = 0; i < bytes.size(); ++i)
            scanner.feed(bytes.constData() + i, 1);
        EXPECT_EQ(scanner.problem(), "the file holds more than 3 elements") << codec;
        limits.maxElements = 100;
    }
}
