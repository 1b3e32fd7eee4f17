// Cursor tokens: CURDECLARE 0x86 and CURDECLARE2 0x23, CUROPEN 0x84,
// CURFETCH 0x82, CURUPDATE 0x85, CURDELETE 0x81, CURCLOSE 0x80 and CURINFO
// 0x83. The builders compute the body length first and write exactly it;
// CURINFO, which the server answers with, is also parsed.
//
// Builders answer 0, a negative code of writeHeader (-2), or -10 for an
// argument the wire cannot carry: a name or table name above 255 bytes, a
// statement or body too long for its length field (the 2-byte forms are
// refused, never cut; CURDECLARE2 carries long statements), an unknown
// option. A name, table name or statement given with length 0 takes the
// length of its NUL-terminated text (not so for CURUPDATE's table name and
// statement, which are written only when their length is not 0).
#pragma once

#include "tds/TDSToken.h"

#include <cstdint>

// Fetch types of CURFETCH; ABSOLUTE and RELATIVE carry a row number.
enum : uint8_t {
    TDS_FETCH_NEXT = 1,
    TDS_FETCH_FIRST = 3,
    TDS_FETCH_ABSOLUTE = 5,
    TDS_FETCH_RELATIVE = 6,
};

// CURCLOSE options.
enum : uint8_t {
    TDS_CURCLOSE_CLOSE = 0,
    TDS_CURCLOSE_DEALLOCATE = 1,
};

// CURDECLARE options: a read-only cursor, and a cursor on a prepared
// dynamic statement (the statement carries the dynamic statement's name).
enum : uint8_t {
    TDS_CURDECLARE_READ_ONLY = 0x01,
    TDS_CURDECLARE_ON_DYNAMIC = 0x08,
};

// The status bit of CUROPEN, CURDECLARE, CURDELETE and CURUPDATE that says
// parameters follow the token.
constexpr uint8_t TDS_CURSTATUS_HAS_ARGS = 0x01;

// CURINFO commands: set the cursor's rows per fetch, and list every cursor
// (always for cursor id 0).
enum : uint8_t {
    TDS_CURINFO_SET_ROWS = 1,
    TDS_CURINFO_LIST_ALL = 4,
};

// CURINFO: the status bit that carries a row count.
constexpr uint16_t TDS_CURINFO_ROW_COUNT = 0x20;

// The base of the cursor tokens: the cursor reference (4-byte id; for id 0
// the name follows as 1 + n bytes), as a CURINFO parse records it.
class TDSCURBaseToken : public TDSToken {
public:
    TDSCURBaseToken(uint8_t tokenByte, uint32_t fixedBodyLength);
    void reinit() override;

    // Null before a parse.
    const uint8_t* lengthFieldPointer() const { return m_lengthField; }
    const uint8_t* cursorIdPointer() const { return m_cursorId; }
    const uint8_t* cursorNameLengthPointer() const { return m_nameLength; }
    const uint8_t* cursorNamePointer() const { return m_name; }
    uint32_t cursorId() const;
    uint8_t cursorNameLength() const { return m_nameLength != nullptr ? *m_nameLength : 0; }

protected:
    // Resolves the name of a reference (only written for id 0): its length
    // into nameOut and the reference's bytes into bytes. False when the name
    // is above 255 bytes or missing.
    static bool referenceSize(uint32_t cursorId, const char* name, uint32_t nameLength, uint32_t* nameOut,
                              uint32_t* bytes);
    // The body: setBodyLength for length bytes, then fill must write them
    // all. 0, -2, or -10 when length is beyond the token's length field.
    template <typename Fill>
    int build(uint64_t length, Fill fill);
    // Reads the reference at the cursor into the pointers. False when cut.
    bool parseReference(TDSCursor& c);
    void resetReference();

    uint32_t m_baseFixedLength;

private:
    const uint8_t* m_lengthField = nullptr;
    const uint8_t* m_cursorId = nullptr;
    const uint8_t* m_nameLength = nullptr;
    const uint8_t* m_name = nullptr;
};

class TDSCURCloseToken : public TDSCURBaseToken {
public:
    TDSCURCloseToken();
    // Option 0 close, 1 close and deallocate; any other: -10.
    int setClose(uint32_t cursorId, const char* name, uint32_t nameLength, uint8_t option);
};

class TDSCURDeleteToken : public TDSCURBaseToken {
public:
    TDSCURDeleteToken();
    int setDelete(uint32_t cursorId, const char* name, uint32_t nameLength, uint8_t status,
                  const char* tableName, uint32_t tableNameLength);
};

class TDSCURFetchToken : public TDSCURBaseToken {
public:
    TDSCURFetchToken();
    void reinit() override;
    // The row number travels only for ABSOLUTE and RELATIVE.
    int setFetch(uint32_t cursorId, const char* name, uint32_t nameLength, uint8_t fetchType,
                 int32_t rowNumber);
};

class TDSCURInfoToken : public TDSCURBaseToken {
public:
    TDSCURInfoToken();

    // 0; -1 for a body cut short or without a buffer.
    int parse() override;
    void reinit() override;

    // The row count travels when the status has 0x20 and the count is not 0.
    // Answers parse's result.
    int setInfo(uint32_t cursorId, const char* name, uint32_t nameLength, uint8_t command, uint16_t status,
                int32_t rowCount);

    const uint8_t* commandPointer() const { return m_command; }
    const uint8_t* statusPointer() const { return m_status; }
    uint8_t command() const { return m_command != nullptr ? *m_command : 0; }
    uint16_t status() const;
    // The cursor name, null when empty or absent.
    const uint8_t* cursorName() const { return cursorNamePointer(); }
    // The row count, when the body carries one.
    const uint8_t* rowCountPointer() const { return m_rowCount; }

private:
    const uint8_t* m_command = nullptr;
    const uint8_t* m_status = nullptr;
    const uint8_t* m_rowCount = nullptr;
};

class TDSCUROpenToken : public TDSCURBaseToken {
public:
    TDSCUROpenToken();
    // Status 1: parameters follow.
    int setOpen(uint32_t cursorId, const char* name, uint32_t nameLength, uint8_t status);
};

class TDSCURUpdateToken : public TDSCURBaseToken {
public:
    TDSCURUpdateToken();
    // The 2-byte statement length has no wide form: a statement that does
    // not fit the token is refused (-10).
    int setUpdate(uint32_t cursorId, const char* name, uint32_t nameLength, uint8_t status,
                  const char* tableName, uint32_t tableNameLength, const char* statement,
                  uint32_t statementLength);
};

// CURDECLARE: name (1 + n), options (1; 0x08 a cursor on a dynamic
// statement), status (1), statement (2 + n), update column count (1) and the
// caller's column list. CURDECLARE2 has a 4-byte statement length and a
// 2-byte column count, for the servers that grant the wide forms.
class TDSCURDeclareToken : public TDSCURBaseToken {
public:
    TDSCURDeclareToken();
    int setDeclare(const char* name, uint32_t nameLength, uint8_t options, uint8_t status,
                   const char* statement, uint32_t statementLength, uint32_t columnCount,
                   const uint8_t* columnList, uint32_t columnListLength);
    // Longest statement this form carries with the given name and column
    // list: callers choose CURDECLARE2 (when granted) beyond it.
    uint32_t maxStatementLength(uint32_t nameLength, uint32_t columnListLength) const;

protected:
    TDSCURDeclareToken(uint8_t tokenByte, uint32_t fixedBodyLength);
    bool wide() const { return tokenByte() == TDS_TOKEN_CURDECLARE2; }
};

class TDSCURDeclare2Token : public TDSCURDeclareToken {
public:
    TDSCURDeclare2Token();
};
