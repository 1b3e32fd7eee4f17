// The XML document reader: element trees with prefixes, attributes, text and
// comments; the declaration's encoding (2806); syntax errors with offset and
// excerpt (2705) over a table of malformed documents; nesting depth; files
// read by UTF-16 and narrow names; out of memory at every allocation.
#include "vo/xml/VoXml.h"

#include "vo/VoError.h"
#include "vo/file/VoFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Templates that show the message number and its parameters.
std::size_t numberedSource(uint32_t id, char16_t* buffer, std::size_t capacity)
{
    std::string t = "<" + std::to_string(id) + ">";
    // Parameters stand between bars so that an expected string shows each one, even an empty one.
    // 2705 carries offset and excerpt, and 2807 is the same with the file name third. 2808 carries
    // an attribute name and its offset, and 2809 is the same with the file name third.
    t += id == 2705 ? "|%d1|%s2" : id == 2807 ? "|%d1|%s2|%s3" : id == 2808 ? "|%s1|%d2" : id == 2809 ? "|%s1|%d2|%s3" : "|%s1";
    // One unit is kept for the terminating 0, so capacity must be at least 1. The length returned
    // does not count that 0.
    std::size_t n = std::min(t.size(), capacity - 1);
    for (std::size_t i = 0; i < n; ++i)
        buffer[i] = static_cast<char16_t>(t[i]);
    buffer[n] = 0;
    return n;
}

// A null pointer becomes "<null>", so a comparison tells missing text from empty text: an element
// holding just two quotes must give "", not "<null>".
std::u16string u16(const char16_t* text, uint32_t length)
{
    return text != nullptr ? std::u16string(text, length) : u"<null>";
}

// Works per UTF-16 unit: ASCII, control characters included, passes unchanged and any other unit
// becomes one '?', so a surrogate pair would give two.
std::string narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// 40 bytes with its line end. Tests that parse kDecl + body add this size to an offset in the
// body: an error at byte 5 of the body is reported at 45.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

class VoXml : public ::testing::Test {
protected:
    void SetUp() override { voSetMessageSource(numberedSource); }
    // Both hooks outlive the fixture, so they are taken down here even when a test leaves early;
    // otherwise the next test would inherit them.
    void TearDown() override
    {
        voSetMessageSource(nullptr);
        ramSetFailHook(nullptr);
    }

    // Hands over data and size rather than a C string, so NUL bytes inside a test document reach
    // the reader.
    VoStatus parse(const std::string& text) { return doc.parseText(text.data(), text.size()); }

    // The texts of the posted errors ("<N>|params"); the list is cleared.
    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < scope.list().count(); ++i)
            out.push_back(narrow(scope.list().element(i)->getTextW()));
        // Out of memory is a mark on the list, not an element of it, so it is added by hand as a
        // last entry. The clear below must reset the mark too, or the allocation test would see it
        // again after the parse that succeeds.
        if (scope.list().outOfMemoryPending())
            out.push_back("<oom>");
        scope.list().clear();
        return out;
    }

    VoErrorListScope scope;
    VoXmlDocument doc;
};

// Walks from the front with its own cursor, so the caller's cursor is untouched but each call
// costs index steps. An index past the last child gives null: for index 2 of two children, the
// second step already returns null and ends the loop. The node itself must not be null.
VoXmlNode* child(const VoXmlNode* node, uint32_t index)
{
    uint32_t cursor = 0;
    VoXmlNode* c = node->firstChild(&cursor);
    while (c != nullptr && index-- > 0)
        c = node->nextChild(&cursor);
    return c;
}

TEST_F(VoXml, ElementsAttributesTextAndComments)
{
    const std::string text = kDecl +
                             "<!-- before the root -->\r\n"
                             "<a x=\"1\" y:z=\"two words\">\r\n"
                             "  <b>hello</b>\r\n"
                             "  <!-- between children -->\r\n"
                             "  <p:c  k = \"v\" ></p:c>\r\n"
                             "</a>\r\n";
    // The streamed text is evaluated when the assertion fails, so on success errors() has not run
    // and the list is still intact for the check at the end of the test.
    ASSERT_EQ(parse(text), VO_OK) << ::testing::PrintToString(errors());
    VoXmlNode* a = doc.root();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(u16(a->name(), a->nameLength()), u"a");
    EXPECT_EQ(a->prefix(), nullptr);
    // The line breaks and indentation between the children do not count as text of the element.
    EXPECT_EQ(a->text(), nullptr);
    EXPECT_EQ(a->parent(), nullptr);
    // Offsets are bytes from the start of the input, declaration included, and an element's offset
    // is that of its '<'.
    EXPECT_EQ(a->sourceOffset(), text.find("<a "));

    // Starts at a stray value to show that firstAttribute sets the cursor itself. Afterwards it
    // holds 1, the index of the attribute to come next.
    uint32_t cursor = 7;
    VoXmlAttribute* x = a->firstAttribute(&cursor);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(cursor, 1u);
    EXPECT_EQ(u16(x->name(), x->nameLength()), u"x");
    EXPECT_EQ(x->prefix(), nullptr);
    EXPECT_EQ(u16(x->value(), x->valueLength()), u"1");
    EXPECT_EQ(x->sourceOffset(), text.find("x=\""));
    VoXmlAttribute* z = a->nextAttribute(&cursor);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(u16(z->prefix(), z->prefixLength()), u"y");
    EXPECT_EQ(u16(z->name(), z->nameLength()), u"z");
    EXPECT_EQ(u16(z->value(), z->valueLength()), u"two words");
    // The offset of a prefixed attribute is that of its prefix, not of the local name after the
    // colon.
    EXPECT_EQ(z->sourceOffset(), text.find("y:z"));
    EXPECT_EQ(a->nextAttribute(&cursor), nullptr);

    ASSERT_EQ(a->childCount(), 2u);
    VoXmlNode* b = child(a, 0);
    EXPECT_EQ(u16(b->name(), b->nameLength()), u"b");
    EXPECT_EQ(u16(b->text(), b->textLength()), u"hello");
    // The text is zero-terminated as well as counted, and the terminator is not part of
    // textLength.
    EXPECT_EQ(b->text()[b->textLength()], 0);
    EXPECT_EQ(b->parent(), a);
    EXPECT_EQ(b->sourceOffset(), text.find("<b>"));
    VoXmlNode* c = child(a, 1);
    EXPECT_EQ(u16(c->prefix(), c->prefixLength()), u"p");
    EXPECT_EQ(u16(c->name(), c->nameLength()), u"c");
    EXPECT_EQ(c->text(), nullptr);
    EXPECT_EQ(c->attributeCount(), 1u);
    EXPECT_EQ(child(a, 2), nullptr);

    // A node without children or attributes: the cursor becomes 0.
    cursor = 5;
    EXPECT_EQ(c->firstChild(&cursor), nullptr);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(b->firstAttribute(&cursor), nullptr);
    EXPECT_EQ(cursor, 0u);
    EXPECT_TRUE(errors().empty());
}

TEST_F(VoXml, ByteOrderMarkIsSkippedAndOffsetsCountAfterIt)
{
    const std::string body = kDecl + "<a x=\"1\"><b>t</b></a>";
    ASSERT_EQ(parse("\xEF\xBB\xBF" + body), VO_OK);
    ASSERT_NE(doc.root(), nullptr);
    EXPECT_EQ(doc.root()->sourceOffset(), body.find("<a"));
    EXPECT_EQ(child(doc.root(), 0)->sourceOffset(), body.find("<b"));
    // Errors count after the mark too.
    ASSERT_EQ(parse("\xEF\xBB\xBF" + kDecl + "<a></b>"), VO_FAIL);
    // "<a>" takes bytes 0 to 2 and "</" bytes 3 and 4, so the wrong name is found at 5. The three
    // bytes of the mark are not added.
    EXPECT_EQ(errors(), std::vector<std::string>{"<2705>|" + std::to_string(kDecl.size() + 5) +
                                                 "|b>"});
}

TEST_F(VoXml, DeclarationEncoding)
{
    struct Case {
        std::string declaration;
        std::vector<std::string> want;   // empty: accepted
    };
    // The name is compared without regard to case, but the hyphen is required. A declaration
    // without an encoding is accepted, one with an empty encoding is refused. Single quotes are
    // understood here, although element attributes refuse them. The message cuts the name to 16
    // characters, so the 26 letters end at p.
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", {}},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", {}},
        {"<?XML ENCODING=\"Utf-8\"?>", {}},
        {"<?xml version=\"1.0\"?>", {}},
        {"<?xml version=\"1.0\" standalone=\"yes\"?>", {}},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", {"<2806>|ISO-8859-1"}},
        {"<?xml encoding='UTF-16'?>", {"<2806>|UTF-16"}},
        {"<?xml encoding=\"utf8\"?>", {"<2806>|utf8"}},
        {"<?xml encoding=\"\"?>", {"<2806>|"}},
        {"<?xml encoding=\"abcdefghijklmnopqrstuvwxyz\"?>", {"<2806>|abcdefghijklmnop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration);
        EXPECT_EQ(parse(c.declaration + "<a>t</a>"), c.want.empty() ? VO_OK : VO_FAIL);
        EXPECT_EQ(errors(), c.want);
        EXPECT_EQ(doc.root() != nullptr, c.want.empty());
    }
}

TEST_F(VoXml, TextIsTrimmedUnquotedAndItsReferencesResolved)
{
    struct Case {
        std::string content;
        std::u16string want;
    };
    // The rows fix the order of the steps. Blanks are trimmed first, then one pair of enclosing
    // quotes goes, and blanks that come from references are kept, so "&#32;x&#32;" gives " x ". A
    // quote without its partner stays. Lengths count UTF-16 units: U+1F600 becomes the pair D83D
    // DE00. The literal with \x9F is split because the 'e' after it would otherwise be read as
    // another hex digit.
    const Case cases[] = {
        {"hello", u"hello"},
        {"\r\n   two  words \t\r\n", u"two  words"},
        {"\"abc\"", u"abc"},
        {"  \"a b\"  ", u"a b"},
        {"\"\"", u""},
        {"\"", u"\""},
        {"\"abc", u"\"abc"},
        {"it's", u"it's"},
        {"a\"b", u"a\"b"},
        {"=x", u"=x"},
        {"a>b", u"a>b"},
        // The five entities and character references: a name the writer
        // escaped reads back as it was.
        {"&lt;&amp;&#65;&#x42;&gt;&apos;&quot;", u"<&AB>'\""},
        {"a&#xE9;&#233;&#x1F600;&#9;b", u"a\u00E9\u00E9\U0001F600\tb"},
        {"&#32;x&#32;", u" x "},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", u"Gr\u00FC\u00DFe \u20AC \U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // A fatal assertion, since root() is null after a failed parse and is dereferenced next.
        ASSERT_EQ(parse(kDecl + "<a>" + c.content + "</a>"), VO_OK)
            << ::testing::PrintToString(errors());
        EXPECT_EQ(u16(doc.root()->text(), doc.root()->textLength()), c.want);
    }
    // Blanks only, or nothing: no text.
    for (const char* empty : {"", "  \r\n "}) {
        ASSERT_EQ(parse(kDecl + "<a>" + empty + "</a>"), VO_OK);
        EXPECT_EQ(doc.root()->text(), nullptr);
        EXPECT_EQ(doc.root()->childCount(), 0u);
    }
    // Attribute values have theirs resolved too; apostrophes and '>' stand.
    ASSERT_EQ(parse(kDecl + "<a v=\"x &amp; 'y' > z&quot;\"></a>"), VO_OK);
    uint32_t cursor = 0;
    VoXmlAttribute* v = doc.root()->firstAttribute(&cursor);
    EXPECT_EQ(u16(v->value(), v->valueLength()), u"x & 'y' > z\"");
}

TEST_F(VoXml, PrefixedElementsCloseWithTheirOwnName)
{
    // The end tag must repeat the prefix too; the table of malformed documents holds the
    // combinations that are refused.
    ASSERT_EQ(parse(kDecl + "<x:a><x:b>t</x:b></x:a>"), VO_OK) << ::testing::PrintToString(errors());
    EXPECT_EQ(u16(doc.root()->prefix(), doc.root()->prefixLength()), u"x");
    EXPECT_EQ(u16(child(doc.root(), 0)->text(), child(doc.root(), 0)->textLength()), u"t");
    // Names with hyphens and dots.
    ASSERT_EQ(parse(kDecl + "<my-el.x a-b.c=\"1\"></my-el.x>"), VO_OK);
    EXPECT_EQ(u16(doc.root()->name(), doc.root()->nameLength()), u"my-el.x");
    // Names may hold letters beyond ASCII. They are decoded like text, so the five bytes of this
    // name become four UTF-16 units.
    ASSERT_EQ(parse(kDecl + "<caf\xC3\xA9 \xC3\xBC=\"1\">t</caf\xC3\xA9>"), VO_OK);
    EXPECT_EQ(u16(doc.root()->name(), doc.root()->nameLength()), u"caf\u00E9");
}

// Each malformed document fails with one syntax error: its offset (in the
// body after the declaration line) and the text found there.
TEST_F(VoXml, MalformedDocumentsFailWithOffsetAndExcerpt)
{
    struct Case {
        const char* name;
        std::string body;
        std::size_t offset;      // in body
        std::string excerpt;
    };
    const Case cases[] = {
        {"unclosed root", "<a>", 3, ""},
        {"unclosed start tag", "<a", 2, ""},
        {"truncated after a child", "<a><b>x</b>", 11, ""},
        {"truncated in text", "<a>text", 7, ""},
        {"end tag without >", "<a>x</a ", 8, ""},
        {"mismatched end tag", "<a><b>x</c></a>", 9, "c></a>"},
        {"end tag with another prefix", "<p:a></q:a>", 7, "q:a>"},
        {"end tag without the prefix", "<p:a></a>", 7, "a>"},
        {"end tag with a prefix", "<a></p:a>", 5, "p:a>"},
        {"empty-element tag", "<a x=\"1\"/>", 8, "/>"},
        {"unquoted value", "<a x=1></a>", 5, "1></a>"},
        {"single-quoted value", "<a x='1'></a>", 5, "'1'></a>"},
        {"unclosed value", "<a x=\"1></a>", 5, "\"1></a>"},
        {"attribute without value", "<a x></a>", 4, "></a>"},
        {"attribute without =", "<a x \"1\"></a>", 5, "\"1\"></a>"},
        {"name starts with a digit", "<1a></1a>", 1, "1a></1a>"},
        {"blank before the name", "< a></a>", 2, "a></a>"},
        {"colon apart from the name", "<a :b></a>", 3, ":b></a>"},
        {"text before a child", "<a>text<b></b></a>", 7, "<b></b></a>"},
        {"text after a child", "<a><b></b>tail</a>", 10, "tail</a>"},
        {"comment before an end tag", "<a><b></b><!-- c --></a>", 21, "/a>"},
        {"unclosed comment", "<a><!-- c </a>", 3, "<!-- c </a>"},
        {"CDATA section", "<a><![CDATA[x]]></a>", 4, "![CDATA[x]]></a>"},
        {"processing instruction", "<a><?pi x?></a>", 4, "?pi x?></a>"},
        {"document type", "<!DOCTYPE a SYSTEM \"/etc/passwd\"><a/>", 1, "!DOCTYPE a SYSTEM"},
        {"entity declaration", "<!ENTITY e \"x\"><a>&e;</a>", 1, "!ENTITY e \"x\"><a"},
        {"control character", "<a>x\x01y</a>", 4, "\x01y</a>"},
        {"NUL byte", std::string("<a>x\0y</a>", 10), 4, ""},
        {"invalid UTF-8", "<a>caf\xC3</a>", 6, "?</a>"},
        {"encoded surrogate", "<a>\xED\xA0\x80</a>", 3, "?\?\?</a>"},
        {"no element", "  ", 2, ""},
        // What XML refuses: references no document defines, characters it
        // cannot hold, '<' in a value, anything but comments after the root.
        {"undefined entity in text", "<a>x&foo;y</a>", 4, "&foo;y</a>"},
        {"undefined entity in a value", "<a v=\"&nbsp;\"></a>", 6, "&nbsp;\"></a>"},
        {"bare ampersand", "<a>A&B</a>", 4, "&B</a>"},
        {"unterminated reference", "<a>&amp</a>", 3, "&amp</a>"},
        {"reference to a control character", "<a>&#1;</a>", 3, "&#1;</a>"},
        {"reference to NUL", "<a>&#x0;</a>", 3, "&#x0;</a>"},
        {"reference beyond Unicode", "<a>&#x110000;</a>", 3, "&#x110000;</a>"},
        {"empty character reference", "<a>&#;</a>", 3, "&#;</a>"},
        {"less-than in a value", "<a v=\"1<2\"></a>", 7, "<2\"></a>"},
        {"a second element after the root", "<a>x</a>\r\n<table/>", 10, "<table/>"},
        {"text after the root", "<a>x</a> tail", 9, "tail"},
        {"unclosed comment after the root", "<a>x</a><!-- c", 8, "<!-- c"},
        {"text instead of the root", "hello", 0, "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(kDecl + c.body), VO_FAIL);
        EXPECT_EQ(doc.root(), nullptr);
        // Rows may give more text than a message shows: "!DOCTYPE a SYSTEM" has 17 characters and
        // is compared as "!DOCTYPE a SYSTE".
        std::string excerpt = c.excerpt.substr(0, 16);
        // Comparing the whole list also proves that one mistake posts one error, with no follow-up
        // errors.
        EXPECT_EQ(errors(), std::vector<std::string>{"<2705>|" +
                                                     std::to_string(kDecl.size() + c.offset) +
                                                     "|" + excerpt});
    }
}

TEST_F(VoXml, DocumentMustStartWithTheDeclaration)
{
    struct Case {
        std::string text;
        std::string want;
    };
    // These texts are parsed without kDecl, so offsets count from the first byte. A leading '<' is
    // taken before the '?' is missed, which puts most errors at 1 or 2. The UTF-16 rows give their
    // length because a C string would end at the first NUL.
    const Case cases[] = {
        {"", "<2705>|0|"},
        {"hello", "<2705>|0|hello"},
        // Without a declaration the root's start tag is not taken for one.
        {"<table codepage=\"UTF-8\"><row/></table>", "<2705>|1|table codepage=\"U"},
        {"<!-- c --><?xml version=\"1.0\"?><a/>", "<2705>|1|!-- c --><?xml v"},
        {"< ?xml?><a></a>", "<2705>|2|?xml?><a></a>"},
        {"<?xml-stylesheet href=\"s\"?><a></a>", "<2705>|2|xml-stylesheet h"},
        {"<?xml version=\"1.0\"", "<2705>|19|"},
        {"<?xml version=\"1.0?><a></a>", "<2705>|14|\"1.0?><a></a>"},
        // UTF-16 with its byte-order mark is not read.
        {std::string("\xFF\xFE<\0?\0x\0m\0l\0", 12), "<2705>|0|?\?<"},
        {std::string("<\0?\0x\0m\0l\0", 10), "<2705>|1|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text), VO_FAIL);
        // Cuts the wanted excerpt to 16 characters. "<2705>|" fills indexes 0 to 6, so the search
        // from 7 finds the bar after the offset, and 17 more keeps that bar and 16 characters.
        // With offset 1 the bar is at 8 and 25 characters remain, which drops the final U of the
        // table row.
        EXPECT_EQ(errors(), std::vector<std::string>{c.want.substr(0, c.want.find('|', 7) + 17)});
    }
}

TEST_F(VoXml, NestingDepthIsBounded)
{
    auto nested = [](uint32_t depth) {
        std::string s = kDecl;
        for (uint32_t i = 0; i < depth; ++i)
            s += "<e>";
        for (uint32_t i = 0; i < depth; ++i)
            s += "</e>";
        return s;
    };
    ASSERT_EQ(parse(nested(VO_XML_MAX_DEPTH)), VO_OK);
    // The root counts as level 1, so a chain of first children has as many nodes as the document
    // has levels.
    uint32_t depth = 1;
    for (VoXmlNode* n = doc.root(); child(n, 0) != nullptr; n = child(n, 0))
        ++depth;
    EXPECT_EQ(depth, VO_XML_MAX_DEPTH);

    // One level more, and a hostile depth, fail at the first element too deep.
    for (uint32_t tooDeep : {VO_XML_MAX_DEPTH + 1, 10000u, 20000u}) {
        std::string text = nested(tooDeep);
        // The start tags that still fit come first, three bytes each, so the refused one begins
        // right after them. The offset is the same for each depth tried, as reading stops there.
        std::size_t offset = kDecl.size() + 3 * VO_XML_MAX_DEPTH;
        EXPECT_EQ(parse(text), VO_FAIL);
        EXPECT_EQ(errors(), std::vector<std::string>{"<2705>|" + std::to_string(offset) + "|" +
                                                     text.substr(offset, 16)});
    }
}

TEST_F(VoXml, ManySiblingsAndReuseOfTheDocument)
{
    std::string s = kDecl + "<r>";
    for (int i = 0; i < 2000; ++i)
        s += "<c n=\"" + std::to_string(i) + "\">v" + std::to_string(i) + "</c>";
    s += "</r>";
    ASSERT_EQ(parse(s), VO_OK);
    ASSERT_EQ(doc.root()->childCount(), 2000u);
    uint32_t cursor = 0;
    uint32_t seen = 0;
    // Uses the cursor rather than child(), which would start again from the first child for each
    // of the 2000 elements.
    for (VoXmlNode* c = doc.root()->firstChild(&cursor); c != nullptr;
         c = doc.root()->nextChild(&cursor), ++seen) {
        std::string number = std::to_string(seen);
        ASSERT_EQ(u16(c->text(), c->textLength()),
                  u"v" + std::u16string(number.begin(), number.end()));
    }
    // Without this count, a walk that ended early would pass unnoticed.
    EXPECT_EQ(seen, 2000u);

    // A later parse drops the earlier tree; a failed one leaves no root.
    ASSERT_EQ(parse(kDecl + "<other/>"), VO_FAIL);
    EXPECT_EQ(doc.root(), nullptr);
    // Called to empty the list of the error just posted.
    errors();
    ASSERT_EQ(parse(kDecl + "<b>x</b>"), VO_OK);
    // Ownership of the tree passes to the caller: the document lets go of it and the test must
    // delete it.
    VoXmlNode* taken = doc.takeRoot();
    EXPECT_EQ(doc.root(), nullptr);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(u16(taken->name(), taken->nameLength()), u"b");
    delete taken;
}

// Content after the root element is not read.
TEST_F(VoXml, OnlyCommentsMayFollowTheRootAndNoAttributeIsGivenTwice)
{
    // Comments and blanks after the root are accepted; the table of malformed documents shows that
    // an element or text there fails.
    ASSERT_EQ(parse(kDecl + "<a>x</a>\r\n<!-- end --> <!-- more -->\r\n"), VO_OK);
    EXPECT_EQ(u16(doc.root()->name(), doc.root()->nameLength()), u"a");
    // A name given twice is refused by that name and its place; the same
    // local name under another prefix is another attribute.
    const std::string twice = "<table codepage=\"UTF-8\" codepage=\"UTF-16\"></table>";
    EXPECT_EQ(parse(kDecl + twice), VO_FAIL);
    EXPECT_EQ(doc.root(), nullptr);
    // The search includes the value, so it finds the second codepage: the first goes on with
    // "UTF-8" and does not match.
    EXPECT_EQ(errors(), std::vector<std::string>{"<2808>|codepage|" +
                                                 std::to_string(kDecl.size() + twice.find("codepage=\"UTF-16"))});
    EXPECT_EQ(parse(kDecl + "<a p:v=\"1\" p:v=\"2\"></a>"), VO_FAIL);
    // The message names the attribute with its prefix. "<a " is 3 bytes and the first attribute
    // with the blank after it 8, so the repeat starts at 11.
    EXPECT_EQ(errors(), std::vector<std::string>{"<2808>|p:v|" + std::to_string(kDecl.size() + 11)});
    EXPECT_EQ(parse(kDecl + "<a v=\"1\" p:v=\"2\" q:v=\"3\"></a>"), VO_OK);
    EXPECT_EQ(doc.root()->attributeCount(), 3u);
}

// Every allocation of a parse fails in turn: each failure answers VO_FAIL
// with out of memory posted, leaks nothing, and the parse succeeds once no
// allocation fails.
int g_allocationsLeft = -1;
// True makes the allocation fail. With a count of 2 the first two calls pass and leave 0, the
// third fails and leaves -1, and later calls pass because a negative count is off. So one
// allocation fails per parse, and the reader must unwind while the others work.
bool failAfterCount(std::size_t)
{
    return g_allocationsLeft >= 0 && g_allocationsLeft-- == 0;
}

TEST_F(VoXml, OutOfMemoryAtEveryAllocation)
{
    const std::string text = kDecl + "<a x=\"1\" p:y=\"2\"><!-- c --><b>t</b><p:c k=\"v\">u</p:c></a>";
    bool succeeded = false;
    // Each round lets one more allocation through, until the parse succeeds. The limit of 200 ends
    // the loop if that does not happen, and the check after it then fails. The same document is
    // used throughout, so each round also shows that a failed parse leaves it usable.
    for (int n = 0; n < 200 && !succeeded; ++n) {
        g_allocationsLeft = n;
        ramSetFailHook(failAfterCount);
        VoStatus st = parse(text);
        // The hook goes before the results are looked at, so that a count left over after a
        // successful parse cannot fail an allocation made by the checks.
        ramSetFailHook(nullptr);
        g_allocationsLeft = -1;
        if (st == VO_OK) {
            succeeded = true;
            // The element children b and p:c are counted; the comment is not.
            EXPECT_EQ(doc.root()->childCount(), 2u);
            EXPECT_TRUE(errors().empty());
        } else {
            EXPECT_EQ(doc.root(), nullptr);
            EXPECT_EQ(errors(), std::vector<std::string>{"<oom>"}) << "allocation " << n;
        }
    }
    EXPECT_TRUE(succeeded);
}

TEST_F(VoXml, NodesBuiltDirectly)
{
    // Nodes and attributes take over the strings they are given and free them, so each one must be
    // a fresh heap copy; a literal must not be passed.
    auto dup = [](const char16_t* s) { return ramDupWcs(s); };
    VoXmlNode* root = new VoXmlNode(nullptr, 0, dup(u"r"), 1, nullptr, 0);
    ASSERT_NE(root, nullptr);
    VoXmlNode* kid = new VoXmlNode(dup(u"p"), 1, dup(u"k"), 1, root, 5);
    kid->setText(dup(u"old"), 3);
    // Setting text again replaces the old one, and the node must free the first copy or it would
    // be reported as a leak.
    kid->setText(dup(u"text"), 4);
    // Naming root as the parent in the constructor does not list the child; addChild does. That
    // nextChild returns null below shows the child is there once.
    ASSERT_EQ(root->addChild(kid), VO_OK);
    ASSERT_EQ(kid->addAttribute(new VoXmlAttribute(nullptr, 0, dup(u"n"), 1, dup(u"v"), 1, 8)),
              VO_OK);
    uint32_t cursor = 0;
    EXPECT_EQ(root->firstChild(&cursor), kid);
    EXPECT_EQ(cursor, 1u);
    EXPECT_EQ(root->nextChild(&cursor), nullptr);
    EXPECT_EQ(u16(kid->text(), kid->textLength()), u"text");
    EXPECT_EQ(kid->firstAttribute(&cursor)->sourceOffset(), 8u);
    delete root;   // the whole subtree; LeakSanitizer checks the rest
}

// ---------------------------------------------------------------------------
// Files

class VoXmlFile : public VoXml {
protected:
    void SetUp() override
    {
        VoXml::SetUp();
        // A writable array, since mkdtemp puts the generated name into it in place.
        char dir[] = "/tmp/voxmlXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
    }
    void TearDown() override
    {
        // The files go first because rmdir removes an empty folder only. The base class is torn
        // down last, the reverse of SetUp.
        for (const std::string& f : files)
            std::remove(f.c_str());
        rmdir(folder.c_str());
        VoXml::TearDown();
    }
    std::string write(const std::string& name, const std::string& bytes)
    {
        std::string path = folder + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // Not a fatal assertion, as those need a function returning void. The path is recorded
        // even when opening failed; removing a file that is not there does no harm.
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        files.push_back(path);
        return path;
    }
    // Widens byte by byte, which is right for ASCII paths like the ones built here and would
    // garble UTF-8.
    static std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    std::string folder;
    std::vector<std::string> files;
};

// The configuration file as the bulk export writes it.
const std::string kBulkConfig =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<table codepage=\"UTF-8\" xsi:noNamespaceSchemaLocation=\"http://example.invalid/ns/bulk/"
    "BulkData.xsd\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
    "  <row>\r\n"
    "    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n"
    "    <column datatype=\"VARCHAR\" length=\"20\" sourcecodepage=\"UTF-8\">A&amp;B \"x\"</column>\r\n"
    "  </row>\r\n"
    "</table>\r\n";

TEST_F(VoXmlFile, BulkConfigurationByWideAndNarrowName)
{
    std::string path = write("data.xml", kBulkConfig);
    for (int narrowName = 0; narrowName < 2; ++narrowName) {
        SCOPED_TRACE(narrowName);
        // Both ways of naming the file must lead to the same tree, so the checks below run once
        // for each.
        VoStatus st = narrowName != 0 ? doc.parseFileA(path.c_str(), 106)
                                      : doc.parseFile(wide(path).c_str());
        ASSERT_EQ(st, VO_OK) << ::testing::PrintToString(errors());
        VoXmlNode* table = doc.root();
        EXPECT_EQ(u16(table->name(), table->nameLength()), u"table");
        EXPECT_EQ(table->attributeCount(), 3u);
        uint32_t cursor = 0;
        VoXmlAttribute* a = table->firstAttribute(&cursor);
        // The first attribute, codepage, is stepped over; its place in the order is all that
        // matters here.
        a = table->nextAttribute(&cursor);
        EXPECT_EQ(u16(a->prefix(), a->prefixLength()), u"xsi");
        EXPECT_EQ(u16(a->name(), a->nameLength()), u"noNamespaceSchemaLocation");
        a = table->nextAttribute(&cursor);
        // A namespace declaration is kept as an ordinary attribute whose prefix is xmlns; the
        // reader does not act on it.
        EXPECT_EQ(u16(a->prefix(), a->prefixLength()), u"xmlns");
        EXPECT_EQ(u16(a->name(), a->nameLength()), u"xsi");
        ASSERT_EQ(table->childCount(), 1u);
        VoXmlNode* row = child(table, 0);
        ASSERT_EQ(row->childCount(), 2u);
        EXPECT_EQ(u16(child(row, 0)->text(), child(row, 0)->textLength()), u"id");
        // The quotes stay because they do not enclose the whole text, which starts with A.
        EXPECT_EQ(u16(child(row, 1)->text(), child(row, 1)->textLength()), u"A&B \"x\"");
        EXPECT_EQ(child(row, 1)->attributeCount(), 3u);
        // Offsets count from the end of the byte-order mark.
        EXPECT_EQ(child(row, 1)->sourceOffset(), kBulkConfig.find("<column datatype=\"VARCHAR") - 3);
    }
}

TEST_F(VoXmlFile, FileFailures)
{
    // A missing file fails with the file layer's error.
    std::string missing = folder + "/missing.xml";
    EXPECT_EQ(doc.parseFile(wide(missing).c_str()), VO_FAIL);
    EXPECT_EQ(errors(), std::vector<std::string>{"<30040>|" + missing});
    EXPECT_EQ(doc.parseFileA(missing.c_str(), 106), VO_FAIL);
    EXPECT_EQ(errors(), std::vector<std::string>{"<30040>|" + missing});
    // A folder cannot be read.
    EXPECT_EQ(doc.parseFile(wide(folder).c_str()), VO_FAIL);
    // Checks that some error was posted without tying the test to its number, and clears the list
    // for the next case.
    EXPECT_FALSE(errors().empty());
    // A syntax error in a file.
    std::string bad = write("bad.xml", kDecl + "<a><b></a>");
    EXPECT_EQ(doc.parseFile(wide(bad).c_str()), VO_FAIL);
    // The end tag's name begins at 8, after "<a>", "<b>" and "</". From a file the syntax error is
    // posted as 2807, which adds the path.
    EXPECT_EQ(errors(), std::vector<std::string>{"<2807>|" + std::to_string(kDecl.size() + 8) + "|a>|" + bad});
    // An attribute given twice in a file: its name, its place and the file.
    std::string twice = write("twice.xml", kDecl + "<a v=\"1\" v=\"2\"></a>");
    EXPECT_EQ(doc.parseFile(wide(twice).c_str()), VO_FAIL);
    // The second v starts at 9: three bytes for "<a ", five for the first attribute and one blank.
    EXPECT_EQ(errors(), std::vector<std::string>{"<2809>|v|" + std::to_string(kDecl.size() + 9) + "|" + twice});
    // An empty file.
    std::string empty = write("empty.xml", "");
    EXPECT_EQ(doc.parseFile(wide(empty).c_str()), VO_FAIL);
    // Offset 0 and an empty excerpt leave two bars side by side before the path.
    EXPECT_EQ(errors(), std::vector<std::string>{"<2807>|0||" + empty});
}

TEST_F(VoXmlFile, OversizedFileIsRefused)
{
    std::string big = write("big.xml", "");
    // Extends the empty file to one byte over the limit without writing its content, so the test
    // is quick and needs hardly any disk space.
    ASSERT_EQ(truncate(big.c_str(), off_t{VO_XML_MAX_FILE_BYTES} + 1), 0);
    EXPECT_EQ(doc.parseFile(wide(big).c_str()), VO_FAIL);
    // This error comes without a first text parameter, so the placeholder stays in the message as
    // it is.
    EXPECT_EQ(errors(), std::vector<std::string>{"<1503>|%s1"});
    EXPECT_EQ(doc.root(), nullptr);
}

// A document that names other files makes the reader open none of them.
TEST_F(VoXmlFile, NamesInsideTheDocumentAreNeverOpened)
{
    std::string secret = write("secret.txt", "SECRET");
    std::string doc1 = write("ext.xml", kDecl + "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + secret +
                                            "\">]><a>&e;</a>");
    EXPECT_EQ(doc.parseFile(wide(doc1).c_str()), VO_FAIL);
    std::vector<std::string> e = errors();
    ASSERT_EQ(e.size(), 1u);
    // The search is case-sensitive and looks for the content of the file: its path, spelled in
    // small letters, would not match.
    EXPECT_EQ(e[0].find("SECRET"), std::string::npos);
    // A reference to an entity the document cannot define is refused.
    std::string doc2 = write("ref.xml", kDecl + "<a x=\"&e;\">&e;</a>");
    EXPECT_EQ(doc.parseFile(wide(doc2).c_str()), VO_FAIL);
    // The reference in the attribute value, at byte 6, is met before the one in the text and ends
    // the parse, so there is one error.
    EXPECT_EQ(errors(), std::vector<std::string>{"<2807>|" + std::to_string(kDecl.size() + 6) + "|&e;\">&e;</a>|" + doc2});
}

} // namespace
