// Dictionaries keyed by string views: the key/value association interface,
// its view-keyed forms, a hashed dictionary and dictionaries kept in
// insertion order.
#pragma once

#include "vo/containers/VoArray.h"
#include "vo/containers/VoSet.h"

#include <cstdint>

class VoSubString;
class VoSubStringW;

// Key/value interface of the dictionaries. The defaults answer "no match"
// and null.
class VoAssociation : public VoObject {
public:
    VoAssociation() = default;
    VoAssociation(const VoAssociation&) = delete;
    VoAssociation& operator=(const VoAssociation&) = delete;

    virtual bool keyEqualsObject(const VoObject* key) const;
    virtual bool keyEqualsString(const VoSubString& key) const;
    virtual bool keyEqualsStringW(const VoSubStringW& key) const;
    virtual bool equals(const VoAssociation* other) const = 0;
    virtual bool keyEqualsNoCase(const VoSubString& key) const;
    virtual bool keyEqualsNoCaseW(const VoSubStringW& key) const;
    virtual bool equalsNoCase(const VoAssociation* other) const;
    virtual void* altValue() const;
    virtual VoObject* objectKey() const;
    virtual const VoSubString* stringKey() const;
    virtual const VoSubStringW* stringKeyW() const;
    virtual VoObject* value() const;
    // Replaces the value; the old one is not deleted.
    virtual void setValue(VoObject* value);
    virtual void setAltValue(void* value);
    virtual uint32_t hash() const = 0;
    // Deletes the key and the value objects.
    virtual void deleteContents() = 0;
};

// UTF-16 view key (owned) and object value (owned), released only by
// deleteContents: destroying the association leaves both alone.
class VoSubPtrKeyW : public VoAssociation {
public:
    VoSubPtrKeyW(VoSubStringW* key, VoObject* value) : m_key(key), m_value(value) {}
    ~VoSubPtrKeyW() override;

    bool keyEqualsStringW(const VoSubStringW& key) const override;
    bool equals(const VoAssociation* other) const override;
    bool keyEqualsNoCaseW(const VoSubStringW& key) const override;
    bool equalsNoCase(const VoAssociation* other) const override;
    const VoSubStringW* stringKeyW() const override { return m_key; }
    VoObject* value() const override { return m_value; }
    void setValue(VoObject* value) override { m_value = value; }
    // Case-blind, whatever the dictionary's case rule.
    uint32_t hash() const override;
    void deleteContents() override;

    // Hands the key or the value back to the caller (the association then
    // holds null there).
    VoSubStringW* releaseKey();
    VoObject* releaseValue();

private:
    VoSubStringW* m_key;
    VoObject* m_value;
};

// Narrow view key (owned) and object value (owned).
class VoSubPtrKey : public VoAssociation {
public:
    VoSubPtrKey(VoSubString* key, VoObject* value) : m_key(key), m_value(value) {}
    ~VoSubPtrKey() override;

    bool keyEqualsString(const VoSubString& key) const override;
    bool equals(const VoAssociation* other) const override;
    bool keyEqualsNoCase(const VoSubString& key) const override;
    bool equalsNoCase(const VoAssociation* other) const override;
    const VoSubString* stringKey() const override { return m_key; }
    VoObject* value() const override { return m_value; }
    void setValue(VoObject* value) override { m_value = value; }
    uint32_t hash() const override;
    void deleteContents() override;

    VoSubString* releaseKey();
    VoObject* releaseValue();

private:
    VoSubString* m_key;
    VoObject* m_value;
};

// Hash dictionary from UTF-16 views to objects. Hashes are case-blind;
// equality is exact unless FLAG_NO_CASE is set. The dictionary owns its
// associations; keys and values are deleted by clear() (and by add() for an
// entry it replaces), not by the destructor.
class VoDictionaryW : public VoSet {
public:
    enum : uint32_t { FLAG_NO_CASE = 0x1 };

    VoDictionaryW();
    ~VoDictionaryW() override;

    // Adds key -> value. A stored entry with an equal key is replaced and
    // its key and value deleted (objects shared with the new entry are
    // kept). VO_FAIL when the entry cannot be made or stored: key and value
    // then stay with the caller.
    VoStatus add(VoSubStringW* key, VoObject* value);
    // Slot of the entry whose key equals the view, or the empty slot where
    // the probe ended (NO_SLOT for a table without slots).
    uint32_t findKey(const VoSubStringW& key) const;
    // Value of the matching entry, or null.
    VoObject* lookup(const VoSubStringW& key) const;
    VoAssociation* associationAt(uint32_t slot) const { return static_cast<VoAssociation*>(entryAt(slot)); }
    // Deletes every entry with its key and value; count 0.
    void clear();

    uint32_t flags() const { return m_flags; }
    void setFlags(uint32_t flags) { m_flags = flags; }

    uint32_t hashKey(const void* entry) const override;
    bool isEqual(const void* stored, const void* key) const override;

private:
    uint32_t m_flags = 0;
};

// The part of the insertion-ordered dictionaries that does not depend on the
// key's text form. The dictionary owns its entries; keys and values are
// deleted by removeAt() and clear(), not by the destructor. Every entry's
// key is indexed by a case-blind hash (of the whole key, in the same
// folding as the case-blind equality, so it serves both case rules), so a
// look-up costs one probe whatever the count and the keys' characters.
// Entries change only through add(), removeAt() and clear().
class VoSeqDictionaryBase : public VoArray {
public:
    ~VoSeqDictionaryBase() override;

    // Value and entry at an index; null past the count.
    VoObject* valueAt(uint32_t index) const;
    VoAssociation* associationAt(uint32_t index) const;
    // Deletes the entry with its key and value and removes it.
    void removeAt(uint32_t index);
    // From the last entry down: key, value and entry deleted; count 0.
    void clear();

    uint32_t caseFlag() const { return m_caseFlag; }
    void setCaseFlag(uint32_t flag) { m_caseFlag = flag; }

protected:
    // Appends an entry made by add() with its key's hash; on VO_FAIL (or a
    // null entry) the entry is deleted without its key and value, which
    // stay with the caller.
    VoStatus addEntry(VoAssociation* entry, uint32_t hash);
    // Replaces the value at an index (the old value is not deleted); false
    // when the index is past the count.
    bool setValueAt(uint32_t index, VoObject* value);
    // The first index (in insertion order) among the entries of this hash
    // for which matches(index) holds; the count when none does.
    template <typename Match>
    uint32_t findHashed(uint32_t hash, Match matches) const;

    uint32_t m_caseFlag = 0;

private:
    void placeInSlots(uint32_t index);
    // Sizes the slot table for count entries and places them all; false
    // when it cannot be allocated (look-ups then walk the hashes).
    bool rebuildSlots(uint32_t count);

    // The hash of each entry, by index (capacity m_hashCapacity).
    uint32_t* m_hashes = nullptr;
    uint32_t m_hashCapacity = 0;
    // Open addressing: entry index + 1, 0 for an empty slot; a power of two
    // at least twice the count, or 0 when it could not be allocated.
    uint32_t* m_slots = nullptr;
    uint32_t m_slotCount = 0;
};

// UTF-16 view keys in insertion order.
class VoSeqDictionaryW : public VoSeqDictionaryBase {
public:
    // Appends key -> value; on VO_FAIL key and value stay with the caller.
    VoStatus add(VoSubStringW* key, VoObject* value);
    // Index of the first entry whose key equals the view (case-blind while
    // the case flag is not 0); the count when absent.
    uint32_t indexOf(const VoSubStringW& key) const;
    bool contains(const VoSubStringW& key) const { return indexOf(key) != m_count; }
    // Key at an index; null past the count.
    const VoSubStringW* keyAt(uint32_t index) const;
    // Replaces the value of the entry with that key (the old value is not
    // deleted). false, with nothing changed, when the key is absent.
    bool setValueOf(const VoSubStringW& key, VoObject* value) { return setValueAt(indexOf(key), value); }
};

// Narrow view keys in insertion order; the same operations.
class VoSeqDictionary : public VoSeqDictionaryBase {
public:
    VoStatus add(VoSubString* key, VoObject* value);
    uint32_t indexOf(const VoSubString& key) const;
    bool contains(const VoSubString& key) const { return indexOf(key) != m_count; }
    const VoSubString* keyAt(uint32_t index) const;
    bool setValueOf(const VoSubString& key, VoObject* value) { return setValueAt(indexOf(key), value); }
};
