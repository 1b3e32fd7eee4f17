// Dictionaries keyed by string views.
#include "vo/containers/VoDictionary.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoString.h"

namespace {

// Deletes every association of an insertion-order dictionary, last first,
// with (withContents) or without its key and value.
void dropEntries(VoArray& entries, bool withContents)
{
    for (uint32_t i = entries.count(); i > 0; --i) {
        auto* entry = static_cast<VoAssociation*>(entries.at(i - 1));
        entries.setAt(i - 1, nullptr);
        if (entry == nullptr)
            continue;
        if (withContents)
            entry->deleteContents();
        delete entry;
    }
    entries.setCount(0);
}

} // namespace

// ---------------------------------------------------------------------------
// VoAssociation defaults.

bool VoAssociation::keyEqualsObject(const VoObject*) const { return false; }
bool VoAssociation::keyEqualsString(const VoSubString&) const { return false; }
bool VoAssociation::keyEqualsStringW(const VoSubStringW&) const { return false; }
bool VoAssociation::keyEqualsNoCase(const VoSubString&) const { return false; }
bool VoAssociation::keyEqualsNoCaseW(const VoSubStringW&) const { return false; }
bool VoAssociation::equalsNoCase(const VoAssociation*) const { return false; }
void* VoAssociation::altValue() const { return nullptr; }
VoObject* VoAssociation::objectKey() const { return nullptr; }
const VoSubString* VoAssociation::stringKey() const { return nullptr; }
const VoSubStringW* VoAssociation::stringKeyW() const { return nullptr; }
VoObject* VoAssociation::value() const { return nullptr; }
void VoAssociation::setValue(VoObject*) {}
void VoAssociation::setAltValue(void*) {}

// ---------------------------------------------------------------------------
// VoSubPtrKeyW

VoSubPtrKeyW::~VoSubPtrKeyW() = default;

bool VoSubPtrKeyW::keyEqualsStringW(const VoSubStringW& key) const
{
    return m_key != nullptr && m_key->equals(key);
}

bool VoSubPtrKeyW::equals(const VoAssociation* other) const
{
    const VoSubStringW* key = other != nullptr ? other->stringKeyW() : nullptr;
    return key != nullptr && keyEqualsStringW(*key);
}

bool VoSubPtrKeyW::keyEqualsNoCaseW(const VoSubStringW& key) const
{
    return m_key != nullptr && wcsEqualNoCaseN(m_key->text(), m_key->length(), key.text(), key.length()) != 0;
}

bool VoSubPtrKeyW::equalsNoCase(const VoAssociation* other) const
{
    const VoSubStringW* key = other != nullptr ? other->stringKeyW() : nullptr;
    return key != nullptr && keyEqualsNoCaseW(*key);
}

uint32_t VoSubPtrKeyW::hash() const
{
    return m_key != nullptr ? m_key->hashNoCase() : 0;
}

void VoSubPtrKeyW::deleteContents()
{
    delete m_key;
    delete m_value;
    m_key = nullptr;
    m_value = nullptr;
}

VoSubStringW* VoSubPtrKeyW::releaseKey()
{
    VoSubStringW* key = m_key;
    m_key = nullptr;
    return key;
}

VoObject* VoSubPtrKeyW::releaseValue()
{
    VoObject* value = m_value;
    m_value = nullptr;
    return value;
}

// ---------------------------------------------------------------------------
// VoSubPtrKey

VoSubPtrKey::~VoSubPtrKey() = default;

bool VoSubPtrKey::keyEqualsString(const VoSubString& key) const
{
    return m_key != nullptr && m_key->length() == key.length() &&
           (key.length() == 0 || memEqual(m_key->text(), key.text(), key.length()) != 0);
}

bool VoSubPtrKey::equals(const VoAssociation* other) const
{
    const VoSubString* key = other != nullptr ? other->stringKey() : nullptr;
    return key != nullptr && keyEqualsString(*key);
}

bool VoSubPtrKey::keyEqualsNoCase(const VoSubString& key) const
{
    return m_key != nullptr &&
           strEqualNoCaseN(m_key->text(), m_key->length(), key.text(), key.length(), m_key->codePage()) != 0;
}

bool VoSubPtrKey::equalsNoCase(const VoAssociation* other) const
{
    const VoSubString* key = other != nullptr ? other->stringKey() : nullptr;
    return key != nullptr && keyEqualsNoCase(*key);
}

uint32_t VoSubPtrKey::hash() const
{
    return m_key != nullptr ? m_key->hashNoCase() : 0;
}

void VoSubPtrKey::deleteContents()
{
    delete m_key;
    delete m_value;
    m_key = nullptr;
    m_value = nullptr;
}

VoSubString* VoSubPtrKey::releaseKey()
{
    VoSubString* key = m_key;
    m_key = nullptr;
    return key;
}

VoObject* VoSubPtrKey::releaseValue()
{
    VoObject* value = m_value;
    m_value = nullptr;
    return value;
}

// ---------------------------------------------------------------------------
// VoDictionaryW

VoDictionaryW::VoDictionaryW() = default;

VoDictionaryW::~VoDictionaryW()
{
    for (uint32_t i = 0; i < m_table.capacity(); ++i) {
        delete static_cast<VoAssociation*>(m_table.at(i));
        m_table.setAt(i, nullptr);
    }
}

uint32_t VoDictionaryW::hashKey(const void* entry) const
{
    return static_cast<const VoAssociation*>(entry)->hash();
}

bool VoDictionaryW::isEqual(const void* stored, const void* key) const
{
    const auto* s = static_cast<const VoAssociation*>(stored);
    const auto* k = static_cast<const VoAssociation*>(key);
    return (m_flags & FLAG_NO_CASE) != 0 ? s->equalsNoCase(k) : s->equals(k);
}

VoStatus VoDictionaryW::add(VoSubStringW* key, VoObject* value)
{
    auto* entry = new VoSubPtrKeyW(key, value);
    if (entry == nullptr)
        return VO_FAIL;
    void* replaced = nullptr;
    if (insert(entry, &replaced) != VO_OK) {
        delete entry;
        return VO_FAIL;
    }
    if (replaced != nullptr) {
        auto* old = static_cast<VoSubPtrKeyW*>(replaced);
        if (old->stringKeyW() == key)
            old->releaseKey();
        if (old->value() == value)
            old->releaseValue();
        old->deleteContents();
        delete old;
    }
    return VO_OK;
}

uint32_t VoDictionaryW::findKey(const VoSubStringW& key) const
{
    bool noCase = (m_flags & FLAG_NO_CASE) != 0;
    return probe(key.hashNoCase(), [&key, noCase](const void* stored) {
        const auto* entry = static_cast<const VoAssociation*>(stored);
        return noCase ? entry->keyEqualsNoCaseW(key) : entry->keyEqualsStringW(key);
    });
}

VoObject* VoDictionaryW::lookup(const VoSubStringW& key) const
{
    VoAssociation* entry = associationAt(findKey(key));
    return entry != nullptr ? entry->value() : nullptr;
}

void VoDictionaryW::clear()
{
    for (uint32_t i = m_table.capacity(); i > 0; --i) {
        auto* entry = static_cast<VoAssociation*>(m_table.at(i - 1));
        if (entry == nullptr)
            continue;
        entry->deleteContents();
        delete entry;
        m_table.setAt(i - 1, nullptr);
    }
    m_count = 0;
}

// ---------------------------------------------------------------------------
// VoSeqDictionaryBase, VoSeqDictionaryW, VoSeqDictionary

VoSeqDictionaryBase::~VoSeqDictionaryBase()
{
    dropEntries(*this, false);
}

VoStatus VoSeqDictionaryBase::addEntry(VoAssociation* entry)
{
    if (entry == nullptr)
        return VO_FAIL;
    if (append(entry) != VO_OK) {
        delete entry;
        return VO_FAIL;
    }
    return VO_OK;
}

VoAssociation* VoSeqDictionaryBase::associationAt(uint32_t index) const
{
    return index < m_count ? static_cast<VoAssociation*>(at(index)) : nullptr;
}

VoObject* VoSeqDictionaryBase::valueAt(uint32_t index) const
{
    VoAssociation* entry = associationAt(index);
    return entry != nullptr ? entry->value() : nullptr;
}

bool VoSeqDictionaryBase::setValueAt(uint32_t index, VoObject* value)
{
    VoAssociation* entry = associationAt(index);
    if (entry == nullptr)
        return false;
    entry->setValue(value);
    return true;
}

void VoSeqDictionaryBase::removeAt(uint32_t index)
{
    VoAssociation* entry = associationAt(index);
    if (entry == nullptr)
        return;
    entry->deleteContents();
    delete entry;
    VoArray::removeAt(index);
}

void VoSeqDictionaryBase::clear()
{
    dropEntries(*this, true);
}

VoStatus VoSeqDictionaryW::add(VoSubStringW* key, VoObject* value)
{
    return addEntry(new VoSubPtrKeyW(key, value));
}

uint32_t VoSeqDictionaryW::indexOf(const VoSubStringW& key) const
{
    for (uint32_t i = 0; i < m_count; ++i) {
        const VoAssociation* entry = associationAt(i);
        if (entry != nullptr && (m_caseFlag != 0 ? entry->keyEqualsNoCaseW(key) : entry->keyEqualsStringW(key)))
            return i;
    }
    return m_count;
}

const VoSubStringW* VoSeqDictionaryW::keyAt(uint32_t index) const
{
    VoAssociation* entry = associationAt(index);
    return entry != nullptr ? entry->stringKeyW() : nullptr;
}

VoStatus VoSeqDictionary::add(VoSubString* key, VoObject* value)
{
    return addEntry(new VoSubPtrKey(key, value));
}

uint32_t VoSeqDictionary::indexOf(const VoSubString& key) const
{
    for (uint32_t i = 0; i < m_count; ++i) {
        const VoAssociation* entry = associationAt(i);
        if (entry != nullptr && (m_caseFlag != 0 ? entry->keyEqualsNoCase(key) : entry->keyEqualsString(key)))
            return i;
    }
    return m_count;
}

const VoSubString* VoSeqDictionary::keyAt(uint32_t index) const
{
    VoAssociation* entry = associationAt(index);
    return entry != nullptr ? entry->stringKey() : nullptr;
}
