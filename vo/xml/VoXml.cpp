// Elements and attributes of parsed XML documents, and the loading of a
// document file into memory.
#include "vo/xml/VoXml.h"

#include "vo/charset/VoCharConv.h"
#include "vo/VoError.h"
#include "vo/file/VoFile.h"

#include <cerrno>
#include <cstring>

// ---------------------------------------------------------------------------
// Attributes

VoXmlAttribute::VoXmlAttribute(char16_t* prefix, uint32_t prefixLength, char16_t* name,
                               uint32_t nameLength, char16_t* value, uint32_t valueLength,
                               uint32_t sourceOffset)
    : m_prefix(prefix),
      m_prefixLength(prefix != nullptr ? prefixLength : 0),
      m_name(name),
      m_nameLength(nameLength),
      m_value(value),
      m_valueLength(valueLength),
      m_sourceOffset(sourceOffset)
{
}

// The constructor stored these pointers without copying, so each block must belong to this
// attribute alone.
VoXmlAttribute::~VoXmlAttribute()
{
    ramFree(m_prefix);
    ramFree(m_name);
    ramFree(m_value);
}

// ---------------------------------------------------------------------------
// Elements

VoXmlNode::VoXmlNode(char16_t* prefix, uint32_t prefixLength, char16_t* name, uint32_t nameLength,
                     VoXmlNode* parent, uint32_t sourceOffset)
    : m_parent(parent),
      m_name(name),
      m_nameLength(nameLength),
      m_prefix(prefix),
      m_prefixLength(prefix != nullptr ? prefixLength : 0),
      m_sourceOffset(sourceOffset)
{
    // Doubling keeps wide elements linear to build.
    m_attributes.setGrowthStep(0);
    m_children.setGrowthStep(0);
}

// Deletion recurses one call level per level of nesting, so the depth of the tree sets the stack
// it needs. The arrays hold untyped pointers; the casts give each object its type back so that its
// destructor runs.
VoXmlNode::~VoXmlNode()
{
    for (uint32_t i = 0; i < m_attributes.count(); ++i)
        delete static_cast<VoXmlAttribute*>(m_attributes.at(i));
    for (uint32_t i = 0; i < m_children.count(); ++i)
        delete static_cast<VoXmlNode*>(m_children.at(i));
    ramFree(m_name);
    ramFree(m_prefix);
    ramFree(m_text);
}

// The child's parent link is not touched here; it comes from the constructor. Once appended, the
// node is deleted with this element, so it must not be added to a second one.
VoStatus VoXmlNode::addChild(VoXmlNode* node)
{
    return m_children.append(node);
}

VoStatus VoXmlNode::addAttribute(VoXmlAttribute* attribute)
{
    return m_attributes.append(attribute);
}

// The old text is freed before the new one is stored, so the caller must not pass the text already
// held. A null text clears it and forces the length to 0.
void VoXmlNode::setText(char16_t* text, uint32_t length)
{
    ramFree(m_text);
    m_text = text;
    m_textLength = text != nullptr ? length : 0;
}

VoXmlNode* VoXmlNode::firstChild(uint32_t* cursor) const
{
    *cursor = 0;
    return nextChild(cursor);
}

// At the end the cursor stays where it is, so further calls keep answering null. The count is read
// on every call, so a child appended during a walk is still reached.
VoXmlNode* VoXmlNode::nextChild(uint32_t* cursor) const
{
    if (*cursor >= m_children.count())
        return nullptr;
    return static_cast<VoXmlNode*>(m_children.at((*cursor)++));
}

VoXmlAttribute* VoXmlNode::firstAttribute(uint32_t* cursor) const
{
    *cursor = 0;
    return nextAttribute(cursor);
}

VoXmlAttribute* VoXmlNode::nextAttribute(uint32_t* cursor) const
{
    if (*cursor >= m_attributes.count())
        return nullptr;
    return static_cast<VoXmlAttribute*>(m_attributes.at((*cursor)++));
}

// ---------------------------------------------------------------------------
// Documents

namespace {

// The whole file into a new block with a zero byte after its bytes. The size
// is taken from the open file itself, and reading goes on to the end even
// when the file grew meanwhile, up to the reader's limit.
VoStatus loadFile(uint32_t handle, char** text, uint32_t* length)
{
    *text = nullptr;
    *length = 0;
    // The size only chooses the first block. When it counts as 0, reading starts with 2 bytes and
    // the loop doubles the block to 4, 8 and so on.
    int64_t size = bosSeekFile(handle, 0, 0, 2);
    if (size < 0 || bosSeekFile(handle, 0, 0, 0) != 0)
        size = 0;
    if (size > static_cast<int64_t>(VO_XML_MAX_FILE_BYTES))
        size = VO_XML_MAX_FILE_BYTES;
    // One byte beyond the expected size shows growth, one more holds the zero.
    std::size_t capacity = static_cast<std::size_t>(size) + 2;
    char* buffer = static_cast<char*>(ramAlloc(capacity));
    if (buffer == nullptr)
        return VO_FAIL;
    std::size_t used = 0;
    for (;;) {
        // The block is full except for the byte kept for the zero. A 100-byte file gets 102 bytes:
        // the first read asks for 101 and gets 100, the next asks for 1 and gets none, so nothing
        // grows.
        if (used + 1 == capacity) {
            // Reached only with a block of the limit plus 2, when one byte more than the limit has
            // been read. A file of exactly 8388608 bytes ends before this and is accepted.
            if (used > VO_XML_MAX_FILE_BYTES) {
                bosPostFileErrorA(ENOMEM, nullptr);
                ramFree(buffer);
                return VO_FAIL;
            }
            std::size_t grown = capacity * 2;
            if (grown > std::size_t{VO_XML_MAX_FILE_BYTES} + 2)
                grown = std::size_t{VO_XML_MAX_FILE_BYTES} + 2;
            if (ramRealloc(&buffer, grown) != VO_OK) {
                ramFree(buffer);
                return VO_FAIL;
            }
            capacity = grown;
        }
        uint32_t got = 0;
        if (bosReadFile(handle, BOS_CURRENT, BOS_CURRENT, buffer + used,
                        static_cast<uint32_t>(capacity - 1 - used), &got) != VO_OK) {
            ramFree(buffer);
            return VO_FAIL;
        }
        // A read may bring less than asked for; only one of zero bytes ends the file.
        if (got == 0)
            break;
        used += got;
    }
    buffer[used] = 0;
    *text = buffer;
    *length = static_cast<uint32_t>(used);
    return VO_OK;
}

} // namespace

VoXmlDocument::~VoXmlDocument()
{
    delete m_root;
}

// Clearing the member keeps the destructor and the next parse from deleting a tree the caller now
// owns.
VoXmlNode* VoXmlDocument::takeRoot()
{
    VoXmlNode* root = m_root;
    m_root = nullptr;
    return root;
}

VoStatus VoXmlDocument::parseFile(const char16_t* fileName)
{
    delete m_root;
    m_root = nullptr;
    uint32_t handle = 0;
    // Opened read-only; the layer does not write the name without a
    // temporary-name flag.
    if (bosOpenFileW(const_cast<char16_t*>(fileName != nullptr ? fileName : u""), 0, &handle) !=
        VO_OK)
        return VO_FAIL;
    char* text = nullptr;
    uint32_t length = 0;
    VoStatus st = loadFile(handle, &text, &length);
    // The file is closed even when loading failed, and a failed close rejects text that was loaded
    // in full.
    if (bosCloseFile(handle) != VO_OK)
        st = VO_FAIL;
    if (st == VO_OK)
        st = parseBuffer(text, length, fileName);
    ramFree(text);
    return st;
}

VoStatus VoXmlDocument::parseFileA(const char* fileName, int32_t codePage)
{
    // Dropped here as well as in parseFile, so that a failed allocation or conversion does not
    // leave the earlier tree in place.
    delete m_root;
    m_root = nullptr;
    if (fileName == nullptr)
        fileName = "";
    std::size_t bytes = std::strlen(fileName);
    char16_t* wide = static_cast<char16_t*>(ramAlloc((bytes + 1) * sizeof(char16_t)));
    if (wide == nullptr)
        return VO_FAIL;
    VoCharConv converter;
    std::size_t units = 0;
    VoStatus st = VO_OK;
    if (bytes != 0)
        st = converter.toUnicode(wide, bytes + 1, fileName, bytes, &units, nullptr, codePage, 0);
    if (st == VO_OK) {
        // The converter may fill all bytes + 1 units, so the end is capped. For a 5-byte name the
        // block has 6 units and the zero goes to index 5 at the latest.
        wide[units <= bytes ? units : bytes] = 0;
        st = parseFile(wide);
    }
    ramFree(wide);
    return st;
}

VoStatus VoXmlDocument::parseText(const char* text, std::size_t length)
{
    delete m_root;
    m_root = nullptr;
    // Checked first, so that length + 1 cannot wrap and the later cast to 32 bits loses nothing.
    if (length > VO_XML_MAX_FILE_BYTES) {
        bosPostFileErrorA(ENOMEM, nullptr);
        return VO_FAIL;
    }
    // The copy supplies the readable byte that parseBuffer needs past the end, which the caller's
    // text need not have.
    char* copy = static_cast<char*>(ramAlloc(length + 1));
    if (copy == nullptr)
        return VO_FAIL;
    if (length != 0)
        std::memcpy(copy, text, length);
    copy[length] = 0;
    VoStatus st = parseBuffer(copy, static_cast<uint32_t>(length), nullptr);
    ramFree(copy);
    return st;
}
