// Catalog result sets: the materialised rows of the eleven ODBC catalog
// functions. A catalog call declares the function's result columns, reads
// every row the driver's catalog query returns into a row record, fixes and
// filters the rows, orders them in the ODBC order and keeps them in memory;
// fetch, scroll and get-data then read them from here.
#pragma once

#include "base/basestmt.h"

#include <cstdint>
#include <string>
#include <vector>

// One result column of a catalog function.
struct BaseCatalogColumnDef {
    const char16_t* name;
    int16_t sqlType;    // SQL_VARCHAR, SQL_CHAR, SQL_SMALLINT or SQL_INTEGER
    bool nullable;
    uint32_t length;    // characters of a text column; 0 for numbers
};

// The column table of a catalog kind (0 SQLGetTypeInfo ... 10 SQLTables).
const BaseCatalogColumnDef* baseCatalogColumns(uint32_t kind, uint16_t* count);

// One value of a row: an owned UTF-16 text, a number, or NULL.
struct BaseCatalogValue {
    char16_t* text = nullptr;
    int32_t number = 0;
    bool present = false;
};

constexpr uint16_t BASE_CATALOG_MAX_COLUMNS = 19;

// One row record. sequence is the arrival number, the last tie-break of
// every ordering, so that the order of the rows is total.
class BaseCatalogRow {
public:
    BaseCatalogRow() = default;
    ~BaseCatalogRow();
    BaseCatalogRow(const BaseCatalogRow&) = delete;
    BaseCatalogRow& operator=(const BaseCatalogRow&) = delete;

    // Column numbers count from 1. VO_FAIL after posting out of memory.
    VoStatus setText(uint16_t column, const char16_t* text, std::size_t units);
    VoStatus setText(uint16_t column, const char16_t* text);
    void setNumber(uint16_t column, int32_t value);
    void setNull(uint16_t column);
    const BaseCatalogValue& at(uint16_t column) const { return values[column - 1]; }
    BaseCatalogValue& at(uint16_t column) { return values[column - 1]; }
    // A deep copy; null after posting out of memory.
    BaseCatalogRow* clone() const;

    BaseCatalogValue values[BASE_CATALOG_MAX_COLUMNS];
    uint32_t sequence = 0;
    // SQLGetTypeInfo: the ODBC 3 type of the row.
    int16_t odbc3Type = 0;
    // SQLTablePrivileges of an older server: PRIVILEGE_FLAGS and the
    // privileges granted, bit 0 SELECT, 1 INSERT, 2 UPDATE, 3 DELETE (the
    // driver's fix-up sets them; the row then stands for one row each).
    enum : uint32_t { PRIVILEGE_FLAGS = 0x100 };
    uint32_t privilegeFlags = 0;
};

// A catalog result set: the rows of one call and the call's arguments.
class BaseCatalogResult : public BaseCatalogInfoW {
public:
    BaseCatalogResult(BaseStatement* owner, uint32_t kind);
    ~BaseCatalogResult() override;

    VoStatus nextRow(uint16_t* status) override;
    VoStatus setRow(SQLULEN row, uint16_t* status) override;
    VoStatus getData(uint16_t column, int16_t cType, BaseOutString& target) override;

    // Appends a row (taking ownership); VO_FAIL after posting out of memory
    // (the row is then deleted).
    VoStatus append(BaseCatalogRow* row);
    // Orders the rows in the function's order (stable).
    void sortRows();
    // Removes rows equal in every ordering key to the row before them.
    void removeDuplicates();
    // The row filter of the function.
    bool matchesArgs(const BaseCatalogRow& row) const;

    // Argument slots, by function: names in the order of the function's
    // parameter list (query forms), and their pattern forms. Null: absent.
    char16_t* names[6] = {};
    char16_t* patterns[6] = {};
    // SQLSpecialColumns identifier type, scope, nullable; SQLStatistics
    // unique; SQLGetTypeInfo requested type (ODBC 3 form).
    int16_t numbers[3] = {};
    // SQLTables: enumeration (0 list, 1 schemas, 2 catalogs, 3 types) and
    // table-type flags (1 TABLE, 2 VIEW, 4 SYSTEM TABLE, 8 ALIAS,
    // 16 SYNONYM, 32 every type, 128 GLOBAL TEMPORARY, 256 LOCAL TEMPORARY).
    uint32_t enumeration = 0;
    uint32_t tableTypes = 0;
    // The driver's hook sets it when it sent no query (no rows to read).
    bool noServerResult = false;
    // SQLStatistics: the connection's SQL_NULL_COLLATION, read once per call.
    uint16_t nullCollation = SQL_NC_LOW;

    BaseStatement* owner;
    const BaseCatalogColumnDef* columns;
    uint16_t columnCount = 0;
    std::vector<BaseCatalogRow*> rows;
    uint32_t currentRow = 0;
    uint32_t nextSequence = 0;
    bool odbc2 = false;

private:
    // Whether the filter compares names case-sensitively (-1: not read yet).
    mutable int8_t caseSensitive_ = -1;
    bool caseSensitive() const;
    bool oneByteSortOrder(int16_t cType, const BaseOutString& target, const char16_t* value) const;
};

// The result set the statement's catalog call is building; null when none.
BaseCatalogResult* baseCatalogResult(BaseStatement* statement);

// Text pattern match as the catalog filters use it: '%' any run, '_' any
// character, escape makes the next pattern character literal; trailing
// blanks of both texts ignored. Case is folded for ASCII letters unless
// caseSensitive.
bool baseCatalogPatternMatch(const char16_t* text, const char16_t* pattern, char16_t escape, bool caseSensitive);
// Code point order of two UTF-16 texts: negative, 0 or positive.
int baseCatalogCompareText(const char16_t* a, const char16_t* b);

// SQL_DATA_TYPE of a type: SQL_DATETIME, SQL_INTERVAL or the type.
int16_t baseCatalogVerboseType(int16_t type);
bool baseCatalogIsNumeric(int16_t type);
// One column of the driver's current catalog row read as UTF-16 text into
// a buffer that grows to the value (the driver's fix-ups read server
// columns the result does not map); present false for NULL.
VoStatus baseCatalogReadServerText(BaseStatement* statement, uint16_t column, std::vector<char16_t>& buffer,
                                   bool* present, std::size_t* units);
// The same as a number (SQL_C_SLONG).
VoStatus baseCatalogReadServerNumber(BaseStatement* statement, uint16_t column, bool* present, int32_t* value);
// SQLColumns looks for further tables through SQLTables unless the server's
// column query found tables for a table name (and, where the server has
// schemas, a schema name) without pattern characters.
bool baseColumnsNeedFallback(bool found, const char16_t* schemaQuery, const char16_t* tableQuery,
                             bool serverHasSchemas);
// The tables of the nested table list (catalog, schema, name per row) the
// fallback describes: those not already listed, each once.
std::vector<std::u16string> baseColumnsFallbackTables(const std::vector<BaseCatalogRow*>& listed,
                                                      const std::vector<BaseCatalogRow*>& found);
// The query that describes a table of the fallback into text: each name
// part a delimited identifier (baseAppendIdentifier), the catalog at the
// start with its separator. VO_FAIL (posted) for a name that cannot be
// delimited or no memory.
VoStatus baseColumnsDescribeQuery(const std::u16string& catalog, const std::u16string& schema,
                                  const std::u16string& table, bool quotedIdentifiers, char16_t separator,
                                  VoStringW& text);
// LITERAL_PREFIX and LITERAL_SUFFIX of a type-table entry as SQLGetTypeInfo
// reports them: as the entry gives them, but under the brace-literals
// workaround (WorkArounds2) an escape-clause prefix ("{ts '", "{t '",
// "{d '") becomes "{" and the suffix "}". Either may be null (NULL).
void baseCatalogLiteralAffixes(uint32_t workarounds2, const char16_t** prefix, const char16_t** suffix);
// SQLGetTypeInfo's worker (the driver's typeInfoHook appends the rows).
VoStatus baseCatalogGetTypeInfo(BaseStatement* statement, int16_t dataType);
