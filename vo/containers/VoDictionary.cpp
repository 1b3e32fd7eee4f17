// Dictionaries keyed by string views.
#include "vo/containers/VoDictionary.h"
#include "vo/text/VoChar.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoString.h"

namespace {

// Deletes every association of an insertion-order dictionary, last first,
// with (withContents) or without its key and value.
void dropEntries(VoArray& entries, bool withContents)
{
    // The index runs one above the slot so that the unsigned counter can stop at 0, and an empty
    // dictionary skips the loop.
    for (uint32_t i = entries.count(); i > 0; --i) {
        auto* entry = static_cast<VoAssociation*>(entries.at(i - 1));
        entries.setAt(i - 1, nullptr);
        if (entry == nullptr)
            continue;
        // Deleting an association leaves its key and value alive, so they have to go first when
        // they are wanted gone.
        if (withContents)
            entry->deleteContents();
        delete entry;
    }
    // Only the count is reset; the buffer and its capacity stay for later entries.
    entries.setCount(0);
}

} // namespace

// ---------------------------------------------------------------------------
// VoAssociation defaults.

bool VoAssociation::keyEqualsObject(const VoObject*) const { return false; }
// These defaults answer no or null, so a look-up with a kind of key that an association class does
// not override finds no match in it instead of failing.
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

// An association without a key equals nothing, not even another one without a key.
bool VoSubPtrKeyW::keyEqualsStringW(const VoSubStringW& key) const
{
    return m_key != nullptr && m_key->equals(key);
}

bool VoSubPtrKeyW::equals(const VoAssociation* other) const
{
    // The other association is asked for its UTF-16 key; null means it has none of that kind,
    // which counts as unequal.
    const VoSubStringW* key = other != nullptr ? other->stringKeyW() : nullptr;
    return key != nullptr && keyEqualsStringW(*key);
}

bool VoSubPtrKeyW::keyEqualsNoCaseW(const VoSubStringW& key) const
{
    // Both lengths are passed, so the texts are compared by length and need no terminator here.
    return m_key != nullptr && wcsEqualNoCaseN(m_key->text(), m_key->length(), key.text(), key.length()) != 0;
}

bool VoSubPtrKeyW::equalsNoCase(const VoAssociation* other) const
{
    const VoSubStringW* key = other != nullptr ? other->stringKeyW() : nullptr;
    return key != nullptr && keyEqualsNoCaseW(*key);
}

// The hash is case-blind even where keys are compared exactly. Keys that are exactly equal still
// hash alike, so one stored position serves both ways of comparing.
uint32_t VoSubPtrKeyW::hash() const
{
    return m_key != nullptr ? m_key->hashNoCase() : 0;
}

// The destructor does not delete the key and value, so whoever wants them gone calls this before
// deleting the association. The pointers are cleared, which makes a second call harmless.
void VoSubPtrKeyW::deleteContents()
{
    delete m_key;
    delete m_value;
    m_key = nullptr;
    m_value = nullptr;
}

// The caller takes the key over. The association holds null from here on, so a later
// deleteContents leaves the key alone.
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
    // The lengths are compared first, which also keeps memEqual within both texts. Two empty keys
    // are equal without their text pointers being used. The code pages play no part in an exact
    // comparison.
    return m_key != nullptr && m_key->length() == key.length() &&
           (key.length() == 0 || memEqual(m_key->text(), key.text(), key.length()) != 0);
}

bool VoSubPtrKey::equals(const VoAssociation* other) const
{
    const VoSubString* key = other != nullptr ? other->stringKey() : nullptr;
    return key != nullptr && keyEqualsString(*key);
}

// The bytes of both keys are read in the stored key's code page; that of the key looked for is not
// consulted.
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

// As with UTF-16 keys, the case-blind hash serves exact and case-blind comparison alike, and an
// association without a key hashes to 0.
uint32_t VoSubPtrKey::hash() const
{
    return m_key != nullptr ? m_key->hashNoCase() : 0;
}

// Has to come before the delete of the association when its key and value are to go too, since the
// destructor leaves both alive.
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

// Ownership passes to the caller, and deleteContents then has no value to delete.
VoObject* VoSubPtrKey::releaseValue()
{
    VoObject* value = m_value;
    m_value = nullptr;
    return value;
}

// ---------------------------------------------------------------------------
// VoDictionaryW

VoDictionaryW::VoDictionaryW() = default;

// Only the associations are deleted; keys and values outlive the dictionary unless clear() was
// called first. The walk covers the capacity because the entries lie scattered over the hash
// table.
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

// The flag is read at each comparison, while hashKey gives the same case-blind hash in both modes.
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
        // On failure only the association is deleted, so the key and value still belong to the
        // caller.
        delete entry;
        return VO_FAIL;
    }
    // An equal key was already present and its association has been pushed out. Its key and value
    // are deleted, except where the caller passed the very same objects again: these now belong to
    // the new association. Adding a stored key object with a new value therefore deletes just the
    // old value.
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
    // The probe starts from the same case-blind hash that hash() gives for stored entries, and
    // compares with the bare key, so no association has to be built for a look-up.
    return probe(key.hashNoCase(), [&key, noCase](const void* stored) {
        const auto* entry = static_cast<const VoAssociation*>(stored);
        return noCase ? entry->keyEqualsNoCaseW(key) : entry->keyEqualsStringW(key);
    });
}

// Null can mean that the key is missing or that it was stored with a null value; findKey tells the
// two apart.
VoObject* VoDictionaryW::lookup(const VoSubStringW& key) const
{
    VoAssociation* entry = associationAt(findKey(key));
    return entry != nullptr ? entry->value() : nullptr;
}

// Unlike the destructor, this deletes the keys and values as well. The table keeps its capacity.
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

namespace {

// The 32-bit FNV-1a starting value and multiplier. The starting value is also the hash of an empty
// key, and add uses it for a null one.
constexpr uint32_t kHashSeed = 2166136261u;
constexpr uint32_t kHashPrime = 16777619u;
// Up to this many entries a UTF-16 look-up walks them by length.
constexpr uint32_t kFewEntries = 16;

// The hash of a UTF-16 key over its upper-cased code points: two keys the
// case-blind equality calls equal (code point by code point, equal or equal
// once upper-cased) hash alike, also where a character beyond ASCII matches
// an ASCII one.
uint32_t foldedHash(const VoSubStringW& key)
{
    const char16_t* t = key.text();
    const std::size_t n = key.length();
    uint32_t h = kHashSeed;
    for (std::size_t i = 0; i < n;) {
        char32_t cp = t[i];
        ++i;
        if (cp < 0x80) {
            // An ASCII letter is folded without a table: 'a' (0x61) becomes 0x41 and so hashes
            // like 'A'.
            if (cp >= 'a' && cp <= 'z')
                cp -= 0x20;
        } else {
            // A surrogate pair enters the hash as one code point, and its low half is consumed
            // with it. A surrogate without its partner is hashed by itself.
            if (wcsIsHighSurrogate(static_cast<char16_t>(cp)) && i < n && wcsIsLowSurrogate(t[i]))
                cp = wcsPairCodePoint(static_cast<char16_t>(cp), t[i++]);
            cp = wcsUpperCodePoint(cp);
        }
        // The product wraps modulo 2^32, which is well defined for unsigned values.
        h = (h ^ static_cast<uint32_t>(cp)) * kHashPrime;
    }
    return h;
}

// The hash of a narrow key: each byte by its upper-cased form where that is
// ASCII, every other byte alike. Equal single-byte characters have equal
// upper-cased forms and equal longer characters equal bytes, so keys the
// case-blind equality calls equal in any code page hash alike.
uint32_t foldedHash(const VoSubString& key)
{
    const char* t = key.text();
    const std::size_t n = key.length();
    uint32_t h = kHashSeed;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char u = voAnsiToUpper(static_cast<unsigned char>(t[i]));
        // Upper-cased forms 0xC9 and 0xE8 both enter as 0x80. Keys that differ only in such bytes
        // share a hash, and the full comparison tells them apart.
        h = (h ^ (u < 0x80 ? u : 0x80u)) * kHashPrime;
    }
    return h;
}

} // namespace

// Keys and values are left alive here; clear() is the call that deletes them. The entries are gone
// and the count is 0 before the base destructor runs, so it finds no association to delete again.
VoSeqDictionaryBase::~VoSeqDictionaryBase()
{
    dropEntries(*this, false);
    ramFree(m_hashes);
    ramFree(m_slots);
}

// A slot holds the entry's index plus one, so that 0 can mean empty. The mask needs a power of two
// as slot count, and the loop ends only because an empty slot exists. In 8 slots, hash 13 starts
// at slot 5 and, if that is taken, tries 6, 7, 0 and so on.
void VoSeqDictionaryBase::placeInSlots(uint32_t index)
{
    const uint32_t mask = m_slotCount - 1;
    uint32_t s = m_hashes[index] & mask;
    while (m_slots[s] != 0)
        s = (s + 1) & mask;
    m_slots[s] = index + 1;
}

bool VoSeqDictionaryBase::rebuildSlots(uint32_t count)
{
    // The table gets the smallest power of two from 8 up that is at least twice the count: 4
    // entries give 8 slots, 5 give 16. The second test stops the doubling before it would wrap to
    // 0.
    uint32_t want = 8;
    while (want < 2 * count && want < 0x80000000u)
        want *= 2;
    // The old slots need no copying, since all are filled again from m_hashes, which must be up to
    // date for the first count entries.
    if (want != m_slotCount) {
        ramFree(m_slots);
        m_slots = static_cast<uint32_t*>(ramAlloc(want * sizeof(uint32_t)));
        // A slot count of 0 marks the missing table; findHashed then walks the hashes, and the
        // next rebuild tries to allocate again.
        m_slotCount = m_slots != nullptr ? want : 0;
        if (m_slots == nullptr)
            return false;
    }
    memZero(m_slots, m_slotCount * sizeof(uint32_t));
    for (uint32_t i = 0; i < count; ++i)
        placeInSlots(i);
    return true;
}

template <typename Match>
uint32_t VoSeqDictionaryBase::findHashed(uint32_t hash, Match matches) const
{
    // The count serves both as the answer for no match and as the upper bound that each better
    // match lowers.
    uint32_t found = m_count;
    if (m_slotCount == 0) {
        // No slot table (it could not be allocated): the hashes are walked.
        for (uint32_t i = 0; i < m_count; ++i)
            if (m_hashes[i] == hash && matches(i))
                return i;
        return m_count;
    }
    // Every entry of the hash lies on the probe run before its first empty
    // slot; the earliest matching one is the answer.
    const uint32_t mask = m_slotCount - 1;
    for (uint32_t s = hash & mask; m_slots[s] != 0; s = (s + 1) & mask) {
        const uint32_t i = m_slots[s] - 1;
        // The cheap tests come first, so the keys are compared only for an entry that is earlier
        // than the best one so far and has the same full hash, not just the same slot.
        if (i < found && m_hashes[i] == hash && matches(i))
            found = i;
    }
    return found;
}

// Takes over the association and deletes it on failure, while its key and value stay with the
// caller. Equal keys are not looked for: a second entry with the same key is appended, and
// look-ups keep finding the first.
VoStatus VoSeqDictionaryBase::addEntry(VoAssociation* entry, uint32_t hash)
{
    if (entry == nullptr)
        return VO_FAIL;
    // The hashes get their room before the entry is appended, so a failure of either step leaves
    // entries and hashes in step. The capacity goes 0, 8, 16 and on; the test against the old one
    // catches a doubling that wrapped.
    if (m_count + 1 > m_hashCapacity) {
        const uint32_t cap = m_hashCapacity == 0 ? 8 : m_hashCapacity * 2;
        if (cap <= m_hashCapacity || ramRealloc(&m_hashes, cap * sizeof(uint32_t)) != VO_OK) {
            delete entry;
            return VO_FAIL;
        }
        m_hashCapacity = cap;
    }
    if (append(entry) != VO_OK) {
        delete entry;
        return VO_FAIL;
    }
    const uint32_t index = m_count - 1;
    m_hashes[index] = hash;
    // The table is kept at most half full, which leaves the empty slots that end a probe. With 8
    // slots the fourth entry is placed directly, and the fifth makes a new table of 16. A failed
    // rebuild does not fail the add, as look-ups work without slots.
    if (m_slotCount != 0 && 2 * m_count <= m_slotCount)
        placeInSlots(index);
    else
        rebuildSlots(m_count);
    return VO_OK;
}

VoAssociation* VoSeqDictionaryBase::associationAt(uint32_t index) const
{
    // The bound is the count, whereas at() alone would accept any index within the capacity.
    return index < m_count ? static_cast<VoAssociation*>(at(index)) : nullptr;
}

VoObject* VoSeqDictionaryBase::valueAt(uint32_t index) const
{
    VoAssociation* entry = associationAt(index);
    return entry != nullptr ? entry->value() : nullptr;
}

// False means that there is no association at the index, and nothing was set.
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
    // Here the key and value are destroyed with the entry, unlike in the base class, whose
    // removeAt only closes the gap.
    entry->deleteContents();
    delete entry;
    VoArray::removeAt(index);
    // The entries behind it move down one place: their slots are made anew.
    for (uint32_t i = index; i < m_count; ++i)
        m_hashes[i] = m_hashes[i + 1];
    // Slots store indexes, so every entry that moved has a stale one. Emptying just the removed
    // entry's slot would also cut the probe runs that pass through it.
    rebuildSlots(m_count);
}

// Deletes keys and values too. The slots must be zeroed with the entries, or a look-up would
// follow them to indexes past the count; old hashes may stay, as each is overwritten when its
// index is used again.
void VoSeqDictionaryBase::clear()
{
    dropEntries(*this, true);
    if (m_slots != nullptr)
        memZero(m_slots, m_slotCount * sizeof(uint32_t));
}

VoStatus VoSeqDictionaryW::add(VoSubStringW* key, VoObject* value)
{
    // An entry with a null key is stored and can be reached by index, but indexOf does not match
    // it.
    return addEntry(new VoSubPtrKeyW(key, value), key != nullptr ? foldedHash(*key) : kHashSeed);
}

uint32_t VoSeqDictionaryW::indexOf(const VoSubStringW& key) const
{
    const bool noCase = m_caseFlag != 0;
    // The walk goes in insertion order, so for duplicate keys it gives the earliest entry, just as
    // findHashed does above 16 entries.
    if (m_count <= kFewEntries) {
        // A few entries: equal keys have equal lengths in units (also
        // case-blind), so the lengths sort most of them out before any
        // hashing or comparing.
        for (uint32_t i = 0; i < m_count; ++i) {
            const VoAssociation* entry = associationAt(i);
            const VoSubStringW* held = entry != nullptr ? entry->stringKeyW() : nullptr;
            if (held != nullptr && held->length() == key.length() &&
                (noCase ? entry->keyEqualsNoCaseW(key) : entry->keyEqualsStringW(key)))
                return i;
        }
        return m_count;
    }
    // The folded hash is used for exact comparison too; it merely brings in candidates that differ
    // in case, which the comparison then rejects.
    return findHashed(foldedHash(key), [&](uint32_t i) {
        const VoAssociation* entry = associationAt(i);
        return entry != nullptr && (noCase ? entry->keyEqualsNoCaseW(key) : entry->keyEqualsStringW(key));
    });
}

// The key still belongs to the entry, so the pointer is good only until the entry is removed or
// cleared. Null means no such entry or one without a key.
const VoSubStringW* VoSeqDictionaryW::keyAt(uint32_t index) const
{
    VoAssociation* entry = associationAt(index);
    return entry != nullptr ? entry->stringKeyW() : nullptr;
}

// The hash is stored once, at the time of adding, so the key's text must not change while the
// entry is held.
VoStatus VoSeqDictionary::add(VoSubString* key, VoObject* value)
{
    return addEntry(new VoSubPtrKey(key, value), key != nullptr ? foldedHash(*key) : kHashSeed);
}

uint32_t VoSeqDictionary::indexOf(const VoSubString& key) const
{
    const bool noCase = m_caseFlag != 0;
    // Narrow keys go by hash at any count, without the walk by length that short UTF-16
    // dictionaries use. The answer for a missing key is the count, which keyAt and valueAt turn
    // into null.
    return findHashed(foldedHash(key), [&](uint32_t i) {
        const VoAssociation* entry = associationAt(i);
        return entry != nullptr && (noCase ? entry->keyEqualsNoCase(key) : entry->keyEqualsString(key));
    });
}

const VoSubString* VoSeqDictionary::keyAt(uint32_t index) const
{
    VoAssociation* entry = associationAt(index);
    return entry != nullptr ? entry->stringKey() : nullptr;
}
