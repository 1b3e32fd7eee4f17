// Reader of the small XML documents that describe bulk data files: the whole
// file is loaded and turned into a tree of elements with their prefixes,
// attributes and text, all held as UTF-16.
#pragma once

#include "vo/containers/VoArray.h"
#include "vo/VoObject.h"
#include "vo/text/VoScanner.h"

#include <cstddef>
#include <cstdint>

// Message numbers of the reader. 2705 takes the byte offset of the offending
// token and up to 16 bytes of the text from there; 2806 takes the encoding
// named by the declaration.
constexpr uint16_t VO_MSG_XML_SYNTAX = 2705;
constexpr uint16_t VO_MSG_XML_ENCODING = 2806;
// The same for a file, its name added; an attribute given twice in one tag
// (its name and position, then the file's name).
constexpr uint16_t VO_MSG_XML_SYNTAX_IN_FILE = 2807;
constexpr uint16_t VO_MSG_XML_TWICE = 2808;
constexpr uint16_t VO_MSG_XML_TWICE_IN_FILE = 2809;

// Deepest element nesting a document may have (the root is at depth 1).
constexpr uint32_t VO_XML_MAX_DEPTH = 256;
// Largest document file, in bytes.
constexpr uint32_t VO_XML_MAX_FILE_BYTES = 8u * 1024u * 1024u;

// One attribute of an element. Its texts are owned, NUL-terminated UTF-16;
// the value is the text between the double quotes, its references resolved.
class VoXmlAttribute : public VoObject {
public:
    // Takes ownership of the three texts (ramAlloc'd; prefix may be null).
    VoXmlAttribute(char16_t* prefix, uint32_t prefixLength, char16_t* name, uint32_t nameLength,
                   char16_t* value, uint32_t valueLength, uint32_t sourceOffset);
    ~VoXmlAttribute() override;
    VoXmlAttribute(const VoXmlAttribute&) = delete;
    VoXmlAttribute& operator=(const VoXmlAttribute&) = delete;

    const char16_t* prefix() const { return m_prefix; }     // null without a prefix
    uint32_t prefixLength() const { return m_prefixLength; }
    const char16_t* name() const { return m_name; }
    uint32_t nameLength() const { return m_nameLength; }
    const char16_t* value() const { return m_value; }
    uint32_t valueLength() const { return m_valueLength; }
    // Byte offset of the attribute's first word in the text after any
    // byte-order mark.
    uint32_t sourceOffset() const { return m_sourceOffset; }

private:
    char16_t* m_prefix;
    uint32_t m_prefixLength;
    char16_t* m_name;
    uint32_t m_nameLength;
    char16_t* m_value;
    uint32_t m_valueLength;
    uint32_t m_sourceOffset;
};

// One element: local name, optional prefix, optional text, attributes and
// child elements in document order. A node owns its texts, attributes and
// children; deleting it deletes its whole subtree.
class VoXmlNode : public VoObject {
public:
    // Takes ownership of the texts (ramAlloc'd; prefix may be null).
    VoXmlNode(char16_t* prefix, uint32_t prefixLength, char16_t* name, uint32_t nameLength,
              VoXmlNode* parent, uint32_t sourceOffset);
    ~VoXmlNode() override;
    VoXmlNode(const VoXmlNode&) = delete;
    VoXmlNode& operator=(const VoXmlNode&) = delete;

    // Appends; VO_FAIL after posting out of memory, and the caller keeps the
    // object.
    VoStatus addChild(VoXmlNode* node);
    VoStatus addAttribute(VoXmlAttribute* attribute);
    // Takes ownership of the text (ramAlloc'd), replacing any earlier one.
    void setText(char16_t* text, uint32_t length);

    // Walks with a caller-held cursor: first* answers the first element (null
    // when there is none) and sets the cursor to 1 (0 when none); next*
    // answers the element at the cursor and advances it, null at the end.
    VoXmlNode* firstChild(uint32_t* cursor) const;
    VoXmlNode* nextChild(uint32_t* cursor) const;
    VoXmlAttribute* firstAttribute(uint32_t* cursor) const;
    VoXmlAttribute* nextAttribute(uint32_t* cursor) const;
    uint32_t childCount() const { return m_children.count(); }
    uint32_t attributeCount() const { return m_attributes.count(); }

    VoXmlNode* parent() const { return m_parent; }
    const char16_t* name() const { return m_name; }
    uint32_t nameLength() const { return m_nameLength; }
    const char16_t* prefix() const { return m_prefix; }     // null without a prefix
    uint32_t prefixLength() const { return m_prefixLength; }
    // The element's text, its references resolved, without
    // surrounding blanks and, when it was written inside double quotes,
    // without them; null when the element is empty or holds child elements.
    // Text written as "" is empty but not null.
    const char16_t* text() const { return m_text; }
    uint32_t textLength() const { return m_textLength; }
    // Byte offset of the element's "<" in the text after any byte-order mark.
    uint32_t sourceOffset() const { return m_sourceOffset; }

private:
    VoXmlNode* m_parent;
    char16_t* m_name;
    uint32_t m_nameLength;
    char16_t* m_prefix;
    uint32_t m_prefixLength;
    char16_t* m_text = nullptr;
    uint32_t m_textLength = 0;
    VoArrayPVoid m_attributes;
    VoArrayPVoid m_children;
    uint32_t m_sourceOffset;
};

// A parsed document. It reads UTF-8 only and the subset of XML its files
// use: the "<?xml ...?>" declaration first, elements with optional prefixes,
// double-quoted attribute values, either text or child elements inside an
// element, and comments before elements. Empty-element tags, CDATA sections,
// processing instructions and document types are syntax errors. The five
// predefined entities and character references are resolved; any other
// reference is a syntax error, so nothing is expanded and nothing named
// inside a document is ever opened. Only blanks and comments may follow the
// root element, and no attribute may be given twice in one tag.
class VoXmlDocument : public VoObject {
public:
    VoXmlDocument() = default;
    ~VoXmlDocument() override;
    VoXmlDocument(const VoXmlDocument&) = delete;
    VoXmlDocument& operator=(const VoXmlDocument&) = delete;

    // Loads and parses a file (UTF-16 name, or a narrow name in a code-page
    // number). VO_OK with the root set, or VO_FAIL after posting; an earlier
    // root is dropped first.
    VoStatus parseFile(const char16_t* fileName);
    VoStatus parseFileA(const char* fileName, int32_t codePage);
    // Parses a document held in memory: the file's bytes, a leading UTF-8
    // byte-order mark allowed.
    VoStatus parseText(const char* text, std::size_t length);

    // One element (comments before it skipped) at the scanner's position,
    // with its content and end tag; null after posting. The scanner must be
    // set on the document's text in UTF-8 (id 3), readable one byte past its
    // end, with '-' and '.' as word characters, as parseText sets it.
    VoXmlNode* parseElement(VoScanner& scanner, VoXmlNode* parent);

    VoXmlNode* root() const { return m_root; }
    // Hands the root to the caller, who then deletes it.
    VoXmlNode* takeRoot();

private:
    // The text must be readable one byte past its length.
    VoStatus parseBuffer(const char* text, uint32_t length, const char16_t* fileName);

    VoXmlNode* m_root = nullptr;
};
