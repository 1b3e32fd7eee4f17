// Parsing of XML document text into elements: the declaration, start tags
// with their attributes, text or child elements, end tags and comments.
#include "vo/xml/VoXml.h"

#include "vo/text/VoChar.h"
#include "vo/charset/VoCharConv.h"
#include "vo/VoError.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr uint16_t kStateGeneral = 60;     // HY000
constexpr std::size_t kExcerptBytes = 16;
constexpr uint32_t kExcerptChars = 16;
constexpr uint32_t kGreaterEqual = 0x3E3D;  // the scanner reads ">=" as one token

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

uint32_t skipBlanks(const char* text, uint32_t length, uint32_t position)
{
    while (position < length && isBlank(text[position]))
        ++position;
    return position;
}

bool equalsAsciiNoCase(const char* text, std::size_t length, const char* word)
{
    std::size_t n = std::strlen(word);
    if (length != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// UTF-8 bytes as NUL-terminated UTF-16 for a diagnostic; bytes that are no
// UTF-8 show as replacement characters.
void excerptW(const char* bytes, std::size_t length, char16_t* out, std::size_t capacity)
{
    std::size_t complete = voUtf8CompleteLength(bytes, length);
    if (complete != 0)
        length = complete;
    UErrorCode err = U_ZERO_ERROR;
    int32_t written = 0;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out), static_cast<int32_t>(capacity - 1),
                         &written, bytes, static_cast<int32_t>(length), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err) || written < 0)
        written = 0;
    out[static_cast<std::size_t>(written) < capacity ? written : capacity - 1] = 0;
}

// The name of the file being parsed, for the messages that name it (null
// for a document given as text).
thread_local const char16_t* t_documentName = nullptr;

// Syntax error at a byte offset: the offset and the text from there, and
// the file's name when the document is a file.
VoStatus postSyntax(const char* text, uint32_t length, uint32_t offset)
{
    if (offset > length)
        offset = length;
    std::size_t n = length - offset < kExcerptBytes ? length - offset : kExcerptBytes;
    char16_t excerpt[kExcerptBytes + 1];
    excerptW(text + offset, n, excerpt, sizeof(excerpt) / sizeof(excerpt[0]));
    VoError* e = voPostError(t_documentName != nullptr ? VO_MSG_XML_SYNTAX_IN_FILE : VO_MSG_XML_SYNTAX)
                     ->setSqlStateId(kStateGeneral)
                     ->addParamUnsigned(offset)
                     ->addParamW(excerpt);
    if (t_documentName != nullptr)
        e->addParamW(t_documentName);
    return VO_FAIL;
}

VoStatus postSyntaxAt(const VoScanner& scanner, uint32_t offset)
{
    return postSyntax(scanner.text(), scanner.length(), offset);
}

// An encoding other than UTF-8: at most 16 characters of its name.
void postEncoding(const char* value, std::size_t length)
{
    std::size_t bytes = 0;
    for (uint32_t chars = 0; bytes < length && chars < kExcerptChars; ++chars)
        bytes += dbcsCharLenN(value + bytes, length - bytes, VO_ENC_UTF8);
    char16_t name[kExcerptChars * 2 + 1];
    excerptW(value, bytes, name, sizeof(name) / sizeof(name[0]));
    voPostError(VO_MSG_XML_ENCODING)->setSqlStateId(kStateGeneral)->addParamW(name);
}

// Offset of the first byte that no document may hold: a control character
// other than tab, CR and LF, or a byte that starts no valid UTF-8 character.
// The length when there is none.
uint32_t findInvalid(const char* text, uint32_t length)
{
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    int32_t i = 0;
    int32_t n = static_cast<int32_t>(length);
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n'))
            return static_cast<uint32_t>(start);
    }
    return length;
}

// A new block with the UTF-8 bytes as NUL-terminated UTF-16 (the document's
// bytes are checked UTF-8 before elements are read).
char16_t* dupUtf8(const char* bytes, std::size_t length, uint32_t* units)
{
    *units = 0;
    char16_t* out = static_cast<char16_t*>(ramAlloc((length + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return nullptr;
    std::size_t written = 0;
    VoConvStatus status = length == 0 ? VO_CONV_DONE
                                      : voConvertFromUtf8(out, length + 1, bytes,
                                                          static_cast<std::ptrdiff_t>(length),
                                                          &written, 0);
    if (status != VO_CONV_DONE) {
        ramFree(out);
        voPostConversionStatus(status == VO_CONV_CHANGED ? VO_CONV_FAILED : status);
        return nullptr;
    }
    out[written] = 0;
    *units = static_cast<uint32_t>(written);
    return out;
}

bool isXmlChar(uint32_t c)
{
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The character a reference's name stands for: one of the five entities
// every document has, or a decimal or hexadecimal character reference; 0
// for any other name (the documents declare no entities of their own).
uint32_t referencedChar(std::string_view name)
{
    static constexpr struct {
        const char* name;
        char c;
    } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& e : kEntities)
        if (name == e.name)
            return static_cast<uint8_t>(e.c);
    if (name.size() < 2 || name[0] != '#')
        return 0;
    const bool hex = name[1] == 'x';
    std::size_t i = hex ? 2 : 1;
    if (i == name.size())
        return 0;
    uint32_t c = 0;
    for (; i < name.size(); ++i) {
        char d = name[i];
        int v = d >= '0' && d <= '9' ? d - '0'
              : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
              : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
        if (v < 0)
            return 0;
        c = c * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        if (c > 0x10FFFF)
            return 0;
    }
    return isXmlChar(c) ? c : 0;
}

// A text or an attribute value with its references resolved, as a new
// block of UTF-16 (as dupUtf8). A '&' that begins no reference the
// document can have, or a '<' in an attribute value, is a syntax error at
// that byte.
char16_t* resolvedText(const VoScanner& scanner, uint32_t at, uint32_t length, bool attribute, uint32_t* units)
{
    const char* text = scanner.text() + at;
    bool plain = std::memchr(text, '&', length) == nullptr;
    if (plain && attribute && std::memchr(text, '<', length) != nullptr)
        plain = false;
    if (plain)
        return dupUtf8(text, length, units);
    // A reference is never shorter than what it stands for.
    char* out = static_cast<char*>(ramAlloc(length + 1));
    if (out == nullptr)
        return nullptr;
    constexpr uint32_t kLongestReference = 32;
    uint32_t w = 0;
    for (uint32_t i = 0; i < length;) {
        const char c = text[i];
        if (c == '<' && attribute) {
            ramFree(out);
            postSyntaxAt(scanner, at + i);
            return nullptr;
        }
        if (c != '&') {
            out[w++] = c;
            ++i;
            continue;
        }
        const auto* semicolon = static_cast<const char*>(
            std::memchr(text + i, ';', std::min<uint32_t>(length - i, kLongestReference)));
        const uint32_t ch = semicolon != nullptr
                                ? referencedChar(std::string_view(text + i + 1, static_cast<std::size_t>(
                                                                                    semicolon - text - i - 1)))
                                : 0;
        if (ch == 0) {
            ramFree(out);
            postSyntaxAt(scanner, at + i);
            return nullptr;
        }
        UBool failed = false;
        int32_t put = static_cast<int32_t>(w);
        U8_APPEND(reinterpret_cast<uint8_t*>(out), put, static_cast<int32_t>(length), static_cast<UChar32>(ch),
                  failed);
        if (failed) {
            // A reference is never shorter than what it stands for; the room
            // is the text's own length.
            ramFree(out);
            postSyntaxAt(scanner, at + i);
            return nullptr;
        }
        w = static_cast<uint32_t>(put);
        i = static_cast<uint32_t>(semicolon - text) + 1;
    }
    char16_t* result = dupUtf8(out, w, units);
    ramFree(out);
    return result;
}

// A name as written: optional prefix and colon, then the local name.
struct QName {
    const char* prefix = nullptr;
    uint32_t prefixBytes = 0;
    const char* local = nullptr;
    uint32_t localBytes = 0;
    uint32_t start = 0;
};

bool follows(const VoToken& before, const VoToken& after)
{
    return after.start() == before.start() + before.length();
}

// Reads a name whose first word is the token; on return the token holds the
// token after the name. A prefix and its colon touch the local name.
VoStatus readName(VoScanner& scanner, VoToken& token, QName* name)
{
    if (token.type() != VO_TOKEN_WORD)
        return postSyntaxAt(scanner, token.start());
    name->start = token.start();
    name->local = token.text();
    name->localBytes = token.length();
    VoToken first = token;
    scanner.nextToken(token);
    if (token.type() != ':' || !follows(first, token))
        return VO_OK;
    VoToken colon = token;
    scanner.nextToken(token);
    if (token.type() != VO_TOKEN_WORD || !follows(colon, token))
        return postSyntaxAt(scanner, token.start());
    name->prefix = name->local;
    name->prefixBytes = name->localBytes;
    name->local = token.text();
    name->localBytes = token.length();
    scanner.nextToken(token);
    return VO_OK;
}

// The prefix and local name as two new UTF-16 texts.
VoStatus convertName(const QName& name, char16_t** prefix, uint32_t* prefixUnits,
                     char16_t** local, uint32_t* localUnits)
{
    *prefix = nullptr;
    *prefixUnits = 0;
    if (name.prefix != nullptr) {
        *prefix = dupUtf8(name.prefix, name.prefixBytes, prefixUnits);
        if (*prefix == nullptr)
            return VO_FAIL;
    }
    *local = dupUtf8(name.local, name.localBytes, localUnits);
    if (*local == nullptr) {
        ramFree(*prefix);
        *prefix = nullptr;
        return VO_FAIL;
    }
    return VO_OK;
}

// The closing '>' of a tag; a ">=" token gives its '=' back to the content.
bool closesTag(VoScanner& scanner, const VoToken& token)
{
    if (token.type() == '>')
        return true;
    if (token.type() == kGreaterEqual) {
        scanner.setPosition(token.start() + 1);
        return true;
    }
    return false;
}

// Comments before an element: each "<!--" up to the next "-->".
VoStatus skipComments(VoScanner& scanner)
{
    std::string_view text(scanner.text(), scanner.length());
    uint32_t p = scanner.position();
    for (;;) {
        p = skipBlanks(text.data(), scanner.length(), p);
        if (text.size() - p < 4 || std::memcmp(text.data() + p, "<!--", 4) != 0)
            break;
        std::size_t close = text.find("-->", p + 4);
        if (close == std::string_view::npos)
            return postSyntaxAt(scanner, p);
        p = static_cast<uint32_t>(close + 3);
    }
    scanner.setPosition(p);
    return VO_OK;
}

// Whether the element already has an attribute of this prefix and name.
bool givenBefore(const VoXmlNode* node, const char16_t* prefix, uint32_t prefixUnits, const char16_t* local,
                 uint32_t localUnits)
{
    std::u16string_view p(prefix != nullptr ? prefix : u"", prefixUnits);
    std::u16string_view l(local, localUnits);
    uint32_t cursor = 0;
    for (VoXmlAttribute* a = node->firstAttribute(&cursor); a != nullptr; a = node->nextAttribute(&cursor))
        if ((a->prefix() != nullptr) == (prefix != nullptr) &&
            std::u16string_view(a->prefix() != nullptr ? a->prefix() : u"", a->prefixLength()) == p &&
            std::u16string_view(a->name(), a->nameLength()) == l)
            return true;
    return false;
}

// An attribute given twice in one start tag: its name as written and its
// position (and the file's name).
void postTwice(const QName& name)
{
    const char* written = name.prefix != nullptr ? name.prefix : name.local;
    const std::size_t bytes = static_cast<std::size_t>(name.local + name.localBytes - written);
    char16_t text[kExcerptChars * 4 + 1];
    excerptW(written, std::min<std::size_t>(bytes, kExcerptChars * 4), text, sizeof(text) / sizeof(text[0]));
    VoError* e = voPostError(t_documentName != nullptr ? VO_MSG_XML_TWICE_IN_FILE : VO_MSG_XML_TWICE)
                     ->setSqlStateId(kStateGeneral)
                     ->addParamW(text)
                     ->addParamUnsigned(name.start);
    if (t_documentName != nullptr)
        e->addParamW(t_documentName);
}

// Attributes of a start tag, from the token after the element's name up to
// the token after the last attribute.
VoStatus parseAttributes(VoScanner& scanner, VoXmlNode* node, VoToken& token)
{
    while (token.type() == VO_TOKEN_WORD) {
        QName name;
        if (readName(scanner, token, &name) != VO_OK)
            return VO_FAIL;
        if (token.type() != '=')
            return postSyntaxAt(scanner, token.start());
        scanner.nextToken(token);
        if (token.type() != VO_TOKEN_QUOTED || token.text()[0] != '"')
            return postSyntaxAt(scanner, token.start());
        char16_t* prefix = nullptr;
        char16_t* local = nullptr;
        uint32_t prefixUnits = 0;
        uint32_t localUnits = 0;
        uint32_t valueUnits = 0;
        if (convertName(name, &prefix, &prefixUnits, &local, &localUnits) != VO_OK)
            return VO_FAIL;
        if (givenBefore(node, prefix, prefixUnits, local, localUnits)) {
            postTwice(name);
            ramFree(prefix);
            ramFree(local);
            return VO_FAIL;
        }
        char16_t* value = resolvedText(scanner, token.start() + 1, token.length() - 2, true, &valueUnits);
        VoXmlAttribute* attribute = nullptr;
        if (value != nullptr)
            attribute = new VoXmlAttribute(prefix, prefixUnits, local, localUnits, value,
                                           valueUnits, name.start);
        if (attribute == nullptr) {
            ramFree(prefix);
            ramFree(local);
            ramFree(value);
            return VO_FAIL;
        }
        if (node->addAttribute(attribute) != VO_OK) {
            delete attribute;
            return VO_FAIL;
        }
        scanner.nextToken(token);
    }
    return VO_OK;
}

// "</", the element's own name (prefix included) and ">".
VoStatus parseEndTag(VoScanner& scanner, const QName& open)
{
    VoToken token(VO_ENC_UTF8);
    scanner.nextToken(token);
    if (token.type() != '<')
        return postSyntaxAt(scanner, token.start());
    VoToken lt = token;
    scanner.nextToken(token);
    // Anything but "</" here is an element where only the end tag may stand.
    if (token.type() != '/' || !follows(lt, token))
        return postSyntaxAt(scanner, lt.start());
    VoToken slash = token;
    scanner.nextToken(token);
    if (!follows(slash, token))
        return postSyntaxAt(scanner, token.start());
    QName name;
    if (readName(scanner, token, &name) != VO_OK)
        return VO_FAIL;
    std::string_view local(name.local, name.localBytes);
    std::string_view prefix(name.prefix != nullptr ? name.prefix : "", name.prefixBytes);
    if (local != std::string_view(open.local, open.localBytes) ||
        (name.prefix != nullptr) != (open.prefix != nullptr) ||
        prefix != std::string_view(open.prefix != nullptr ? open.prefix : "", open.prefixBytes))
        return postSyntaxAt(scanner, name.start);
    if (!closesTag(scanner, token))
        return postSyntaxAt(scanner, token.start());
    return VO_OK;
}

// Text content: everything up to the next '<', without surrounding blanks
// and, when it stands inside double quotes, without them.
VoStatus readTextContent(VoScanner& scanner, VoXmlNode* node, uint32_t start)
{
    const char* text = scanner.text();
    uint32_t length = scanner.length();
    const void* lt = std::memchr(text + start, '<', length - start);
    if (lt == nullptr)
        return postSyntaxAt(scanner, length);
    uint32_t next = static_cast<uint32_t>(static_cast<const char*>(lt) - text);
    uint32_t end = next;
    while (end > start && isBlank(text[end - 1]))
        --end;
    if (end - start >= 2 && text[start] == '"' && text[end - 1] == '"') {
        ++start;
        --end;
    }
    uint32_t units = 0;
    char16_t* content = resolvedText(scanner, start, end - start, false, &units);
    if (content == nullptr)
        return VO_FAIL;
    node->setText(content, units);
    scanner.setPosition(next);
    return VO_OK;
}

// Text or child elements after a start tag, then the end tag.
VoStatus parseContent(VoXmlDocument* document, VoScanner& scanner, VoXmlNode* node,
                      const QName& name)
{
    const char* text = scanner.text();
    uint32_t length = scanner.length();
    uint32_t p = skipBlanks(text, length, scanner.position());
    if (p >= length)
        return postSyntaxAt(scanner, length);
    if (text[p] != '<') {
        if (readTextContent(scanner, node, p) != VO_OK)
            return VO_FAIL;
        return parseEndTag(scanner, name);
    }
    for (;;) {
        scanner.setPosition(p);
        if (p + 1 < length && text[p + 1] == '/')
            return parseEndTag(scanner, name);
        VoXmlNode* child = document->parseElement(scanner, node);
        if (child == nullptr)
            return VO_FAIL;
        if (node->addChild(child) != VO_OK) {
            delete child;
            return VO_FAIL;
        }
        // A document that ends here has lost the end tags of this element
        // and its ancestors: it is rejected, not taken as complete.
        p = skipBlanks(text, length, scanner.position());
        if (p >= length || text[p] != '<')
            return postSyntaxAt(scanner, p);
    }
}

uint32_t depthOf(const VoXmlNode* node)
{
    uint32_t depth = 0;
    for (; node != nullptr; node = node->parent())
        ++depth;
    return depth;
}

// "<?xml" and the tokens up to ">": an encoding pseudo-attribute must name
// UTF-8. A quoted value in either quote character is checked.
VoStatus parseDeclaration(VoScanner& scanner)
{
    VoToken token(VO_ENC_UTF8);
    scanner.nextToken(token);
    if (token.type() != '<')
        return postSyntaxAt(scanner, token.start());
    VoToken before = token;
    scanner.nextToken(token);
    if (token.type() != '?' || !follows(before, token))
        return postSyntaxAt(scanner, token.start());
    before = token;
    scanner.nextToken(token);
    if (token.type() != VO_TOKEN_WORD || !follows(before, token) ||
        !equalsAsciiNoCase(token.text(), token.length(), "xml"))
        return postSyntaxAt(scanner, token.start());
    scanner.nextToken(token);
    for (;;) {
        if (closesTag(scanner, token))
            return VO_OK;
        if (token.type() == VO_TOKEN_END || token.type() == VO_TOKEN_UNCLOSED)
            return postSyntaxAt(scanner, token.start());
        if (token.type() != VO_TOKEN_WORD ||
            !equalsAsciiNoCase(token.text(), token.length(), "encoding")) {
            scanner.nextToken(token);
            continue;
        }
        scanner.nextToken(token);
        if (token.type() != '=')
            continue;
        scanner.nextToken(token);
        if (token.type() != VO_TOKEN_QUOTED ||
            (token.text()[0] != '"' && token.text()[0] != '\''))
            continue;
        const char* value = token.text() + 1;
        std::size_t valueBytes = token.length() - 2;
        if (!equalsAsciiNoCase(value, valueBytes, "utf-8")) {
            postEncoding(value, valueBytes);
            return VO_FAIL;
        }
        scanner.nextToken(token);
    }
}

} // namespace

VoXmlNode* VoXmlDocument::parseElement(VoScanner& scanner, VoXmlNode* parent)
{
    if (skipComments(scanner) != VO_OK)
        return nullptr;
    VoToken token(VO_ENC_UTF8);
    scanner.nextToken(token);
    if (token.type() != '<') {
        postSyntaxAt(scanner, token.start());
        return nullptr;
    }
    uint32_t open = token.start();
    if (depthOf(parent) >= VO_XML_MAX_DEPTH) {
        postSyntaxAt(scanner, open);
        return nullptr;
    }
    VoToken lt = token;
    scanner.nextToken(token);
    if (!follows(lt, token)) {
        postSyntaxAt(scanner, token.start());
        return nullptr;
    }
    QName name;
    if (readName(scanner, token, &name) != VO_OK)
        return nullptr;
    char16_t* prefix = nullptr;
    char16_t* local = nullptr;
    uint32_t prefixUnits = 0;
    uint32_t localUnits = 0;
    if (convertName(name, &prefix, &prefixUnits, &local, &localUnits) != VO_OK)
        return nullptr;
    VoXmlNode* node = new VoXmlNode(prefix, prefixUnits, local, localUnits, parent, open);
    if (node == nullptr) {
        ramFree(prefix);
        ramFree(local);
        return nullptr;
    }
    VoStatus st = parseAttributes(scanner, node, token);
    if (st == VO_OK && !closesTag(scanner, token))
        st = postSyntaxAt(scanner, token.start());
    if (st == VO_OK)
        st = parseContent(this, scanner, node, name);
    if (st != VO_OK) {
        delete node;
        return nullptr;
    }
    return node;
}

VoStatus VoXmlDocument::parseBuffer(const char* text, uint32_t length, const char16_t* fileName)
{
    delete m_root;
    m_root = nullptr;
    struct Named {
        explicit Named(const char16_t* name) { t_documentName = name; }
        ~Named() { t_documentName = nullptr; }
    } named(fileName);
    if (length >= 3 && static_cast<uint8_t>(text[0]) == 0xEF &&
        static_cast<uint8_t>(text[1]) == 0xBB && static_cast<uint8_t>(text[2]) == 0xBF) {
        text += 3;
        length -= 3;
    }
    VoScanner scanner(VO_ENC_UTF8);
    scanner.setText(text, length, VO_ENC_UTF8);
    if (scanner.addWordContinueChars("-.", 2) != VO_OK)
        return VO_FAIL;
    if (parseDeclaration(scanner) != VO_OK)
        return VO_FAIL;
    uint32_t invalid = findInvalid(text, length);
    if (invalid < length)
        return postSyntax(text, length, invalid);
    VoXmlNode* root = parseElement(scanner, nullptr);
    if (root == nullptr)
        return VO_FAIL;
    // After the root only blanks and comments may stand: a second element,
    // text or an unclosed comment there is a syntax error at its start.
    if (skipComments(scanner) != VO_OK) {
        delete root;
        return VO_FAIL;
    }
    if (scanner.position() < length) {
        postSyntax(text, length, scanner.position());
        delete root;
        return VO_FAIL;
    }
    m_root = root;
    return VO_OK;
}
