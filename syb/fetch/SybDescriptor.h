// The server-specific implementation descriptors: the IRD whose records keep
// each column's TDS format and a value buffer made once when the column is
// described and grown only by longer values (so that reading a row allocates
// nothing once the longest value was seen), and the IPD and
// catalog column descriptor of the driver.
#pragma once

#include "base/basedesc.h"

#include <cstdint>

class TDSDataFmtToken;

class SybIRDRecord : public BaseIRDRecord {
public:
    explicit SybIRDRecord(BaseDescriptor* owner);
    ~SybIRDRecord() override;
    VoStatus copyFrom(const BaseRecord* source) override;

    // A zero-filled value buffer of n bytes (at least 1), the old one freed;
    // VO_FAIL after posting out of memory.
    VoStatus allocateValueBuffer(uint32_t n);
    // Grows the buffer to n bytes keeping nothing; VO_FAIL after posting.
    VoStatus growValueBuffer(uint32_t n);
    // Grows the buffer to n bytes keeping its bytes; VO_FAIL after posting
    // (the old buffer stays).
    VoStatus extendValueBuffer(uint32_t n);
    // The buffer made when the column is described: its declared length, at
    // most EAGER_VALUE_MAX (a longer value grows it as its bytes arrive, so
    // a format declaring huge lengths reserves nothing it does not get).
    VoStatus allocateEagerBuffer(uint32_t wireLength);
    static constexpr uint32_t EAGER_VALUE_MAX = 65536;

    uint8_t tdsType = 0;
    uint32_t wireLength = 0;
    uint32_t userType = 0;
    // The data's code page (the server's, 1014 for UTF-16 data).
    int32_t codePage = 0;
    // Character data: blanks pad SQL_CHAR values, text conversion applies.
    bool character = false;
    // The further flag byte of the description.
    uint8_t fixedFlag = 0;
    uint8_t* valueBuffer = nullptr;
    uint32_t valueCapacity = 0;
    // Length of the value last read; 0 is NULL.
    uint32_t valueLength = 0;
    // --- fetch path (PERF) ---
    // The value last read where the protocol library holds it (no copy),
    // or null when it is in valueBuffer.
    const uint8_t* peekedValue = nullptr;
    // --- end fetch path ---

    // Whether a shorter value is zero-padded to the column's length: a
    // binary column that takes no NULL is fixed-length; a nullable one is
    // held as a varbinary by the server and reads at its stored length.
    bool padsBinary() const { return conciseType == SQL_BINARY && nullable == SQL_NO_NULLS; }
};

// The bytes a result's description is made from, kept to know the same
// result again: the row format token (its byte and body), the column-name
// token's body, and the settings that shape the mapping.
class SybDescribeKey {
public:
    SybDescribeKey() = default;
    ~SybDescribeKey();
    SybDescribeKey(const SybDescribeKey&) = delete;
    SybDescribeKey& operator=(const SybDescribeKey&) = delete;

    // Fills scratch with the key of a format under the given settings;
    // false when out of memory (nothing can be matched then).
    bool make(const TDSDataFmtToken* format, const void* settings, uint32_t settingsLength);
    // Whether the key just made equals the one kept.
    bool sameAsKept() const;
    // Keeps the key just made (swapping the buffers: nothing is copied).
    void keep();
    void forget() { m_keptLength = 0; m_keptValid = false; }
    // The descriptor's count of made records when the kept key's records
    // were made.
    uint32_t recordsMade = 0;

private:
    bool append(const void* bytes, uint32_t n);
    uint8_t* m_kept = nullptr;
    uint32_t m_keptLength = 0;
    uint32_t m_keptCapacity = 0;
    bool m_keptValid = false;
    uint8_t* m_made = nullptr;
    uint32_t m_madeLength = 0;
    uint32_t m_madeCapacity = 0;
};

class SybIRD : public BaseOwnBookmark<BaseIRD, SybIRDRecord> {
public:
    using BaseOwnBookmark::BaseOwnBookmark;
    ~SybIRD() override;
    VoStatus newRecord(SQLSMALLINT index, BaseRecord** record) override;
};

class SybIPD : public BaseOwnBookmark<BaseIPD, BaseIPDRecord> {
public:
    using BaseOwnBookmark::BaseOwnBookmark;
    ~SybIPD() override;
};

class SybCofC : public BaseCofC {
public:
    using BaseCofC::BaseCofC;
    ~SybCofC() override;
};
