// The XML reader over any bytes: a document is parsed and every element,
// attribute and text it yields is read to its stated length.
#include "tests/fuzz/FuzzSupport.h"

#include "vo/xml/VoXml.h"

#include <vector>

namespace {

// Parses the input and walks the tree from its root with an explicit stack, so deep nesting costs
// heap rather than call stack. Summing the characters forces a real read of each stated length,
// while offsets and parent links are checked. Input that fails to parse only has its errors
// drained.
uint32_t touch(const char16_t* text, uint32_t length)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; text != nullptr && i < length; ++i)
        sum += text[i];
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    VoErrorListScope scope;
    VoXmlDocument doc;
    if (doc.parseText(reinterpret_cast<const char*>(data), size) == VO_OK) {
        if (doc.root() == nullptr)
            fuzzFail("a parsed document without a root");
        // Volatile, so the compiler cannot drop the reads as unused.
        volatile uint32_t sum = 0;
        std::vector<const VoXmlNode*> todo{doc.root()};
        while (!todo.empty()) {
            const VoXmlNode* n = todo.back();
            todo.pop_back();
            // An offset equal to size already fails: for 10 bytes, 0 to 9 pass.
            if (n->sourceOffset() >= size)
                fuzzFail("an element placed past the end of the text");
            sum = sum + touch(n->name(), n->nameLength()) + touch(n->prefix(), n->prefixLength()) +
                  touch(n->text(), n->textLength());
            uint32_t cursor = 0;
            for (VoXmlAttribute* a = n->firstAttribute(&cursor); a != nullptr; a = n->nextAttribute(&cursor))
                sum = sum + touch(a->name(), a->nameLength()) + touch(a->value(), a->valueLength());
            cursor = 0;
            for (VoXmlNode* c = n->firstChild(&cursor); c != nullptr; c = n->nextChild(&cursor)) {
                if (c->parent() != n)
                    fuzzFail("a child whose parent is another element");
                // Last in, first out: with children a and b, b's whole subtree is visited before
                // a.
                todo.push_back(c);
            }
        }
    }
    fuzzDrainErrors(scope.list());
    return 0;
}
