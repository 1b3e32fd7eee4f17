// Statement text as it travels through prepare and execution: the UTF-16
// text with its classification, clause positions and parameter markers
// (BaseSqlStringW), and its narrow twin in the client character set
// (BaseSqlString).
#pragma once

#include "base/BaseString.h"
#include "vo/containers/VoArray.h"
#include "vo/text/VoScanner.h"
#include "vo/text/VoString.h"

#include <cstddef>
#include <cstdint>
#include <optional>

class BaseStatement;

// The tokens of a statement text as the scanner cuts them in its
// statement-text mode (mode 2), with the text's quote characters. Words,
// numbers, commas, parentheses, operators and the end of text of ASCII are
// cut here in one pass over their units; anything else (a unit past ASCII,
// a quoted run, a word that goes on with '#' or '$', a number with a dot)
// is read by a scanner, made on the first such token. The general form reads
// every token by the scanner's general reader: the reference the one-pass
// reading is checked against.
struct BaseSeveralStatementsCheck;

class BaseSqlTokens {
public:
    BaseSqlTokens(const char16_t* text, uint32_t length, const char16_t quotes[3], bool general = false);
    BaseSqlTokens(const BaseSqlTokens&) = delete;
    BaseSqlTokens& operator=(const BaseSqlTokens&) = delete;

    void next(VoTokenW& token)
    {
        read(token);
        if (m_watch != nullptr)
            watched(token);
    }
    // Back to the token's start, so that it is read again.
    void pushBack(const VoTokenW& token) { m_position = token.start() <= m_length ? token.start() : m_length; }
    // Hands every token to the check once, in text order, however often a
    // reader reads it again after pushBack, so that the check reads the
    // text on the reader's own pass.
    void watch(BaseSeveralStatementsCheck* check) { m_watch = check; }

private:
    void read(VoTokenW& token);
    void readByScanner(VoTokenW& token);
    void watched(const VoTokenW& token);

    const char16_t* m_text;
    uint32_t m_length;
    uint32_t m_position = 0;
    char16_t m_quotes[3];
    bool m_general;
    std::optional<VoScannerW> m_scanner;
    BaseSeveralStatementsCheck* m_watch = nullptr;
    uint32_t m_watchedTo = 0;   // the end of the last token handed over
};

// Statement types past those of basestmt.h (1 ALTER ... 9 UPDATE).
enum : uint32_t {
    BASE_SQL_XQUERY = 10,
    BASE_SQL_OTHER = 11,   // another leading word
    BASE_SQL_EMPTY = 12,   // no leading word
};

// Object kinds: the word after the leading one.
enum : uint32_t {
    BASE_SQL_OBJ_TABLE = 1,
    BASE_SQL_OBJ_INDEX = 2,
    BASE_SQL_OBJ_VIEW = 3,
    BASE_SQL_OBJ_SYNONYM = 4,
    BASE_SQL_OBJ_OTHER = 5,
    BASE_SQL_OBJ_NONE = 6,
};

// Flags of BaseSqlStringW::scanClauses.
enum : uint32_t {
    BASE_SCAN_MARKERS = 1u << 0,      // collect the parameter markers
    BASE_SCAN_EVERY_WORD = 1u << 1,   // look at every word (INTO, WHERE CURRENT OF)
    BASE_SCAN_SEVERAL = 1u << 2,      // a SELECT's: keep whether it holds several statements
    BASE_SCAN_ORDER_BY = 1u << 31,    // move ORDER BY items into the select list (SELECT only)
};

// Messages of the statement-text scan.
constexpr uint16_t BASE_ERR_SYNTAX = 51;                // 42000
constexpr uint32_t BASE_MSG_NO_CURSOR_NAME = 6051;

class BaseSqlString;

// What reading a text found that does not depend on its width: the wide text
// and its narrow twin share it, and translating one into the other copies it
// whole (positions and views are translated apart).
struct BaseSqlTextFacts {
    uint32_t statementType = 0;
    uint32_t objectKind = 0;
    char16_t quoteChars[3] = {u'\'', u'"', u'`'};
    uint32_t hasGroupBy = 0;
    uint32_t hasUnion = 0;
    uint32_t hasIntersect = 0;
    uint32_t hasHaving = 0;
    uint32_t hasCommaAfterFrom = 0;
    uint32_t hasWith = 0;
    uint32_t hasCompute = 0;
    uint32_t hasInto = 0;
    uint32_t hasExcept = 0;
};

class BaseSqlStringW : public BaseInStringW, public BaseSqlTextFacts {
public:
    // Empty text.
    BaseSqlStringW();
    // A view on the caller's text; length in units or SQL_NTS.
    BaseSqlStringW(const char16_t* text, int32_t length);
    ~BaseSqlStringW() override;
    BaseSqlStringW(const BaseSqlStringW&) = delete;
    BaseSqlStringW& operator=(const BaseSqlStringW&) = delete;

    // The statement type (BASE_SQL_*), classifying on the first call: the
    // leading words of a text of ASCII are read in one pass, any other text
    // by the scanner.
    uint32_t classifyStatement();
    // The same by the scanner alone: the reference the one-pass reading is
    // checked against.
    uint32_t classifyByScanner();
    // The statement type of a text in the default quotes, without a text
    // object for the common text.
    static uint32_t statementTypeOf(const char16_t* text, uint32_t length);
    // Scans the clauses (BASE_SCAN_* flags); *hiddenColumns, when given,
    // receives the number of select-list items the ORDER BY rewrite added.
    VoStatus scanClauses(uint32_t flags, uint16_t* hiddenColumns);
    // A SELECT of the same columns that returns no rows.
    VoStatus makeNoRowsQuery(VoStringW& out) const;
    // Drops a recorded FOR UPDATE clause (and all after it).
    void cutAtForUpdate();
    // Replaces the range (a view into this text) by a text; the recorded
    // offsets after the range's start move along.
    VoStatus replaceRange(const VoSubStringW& range, const char16_t* text, std::size_t length);
    VoStatus replaceRange(const VoSubStringW& range, const char16_t* text);
    // Copies the text out of the caller's buffer; the views move along.
    VoStatus ensureOwnCopy();
    // Deep copy of another text (views, object kind, INTO and EXCEPT are
    // not copied).
    VoStatus copyFrom(const BaseSqlStringW& other);
    // This text made what a new text given copyFrom(other) is, in the buffer
    // it has when that is large enough: a statement's parsed copy is kept
    // from one execution to the next.
    VoStatus renewFrom(const BaseSqlStringW& other);
    // Refills this text from a narrow twin, translating every position.
    VoStatus fromNarrow(const BaseSqlString& narrow, BaseStatement* statement);

    // Parameter markers: offsets in UTF-16 units, in text order.
    uint32_t markerCount() const { return markers.count(); }
    uint32_t markerOffset(uint32_t i) const { return static_cast<uint32_t>(markers.sizeAt(i)); }
    // Adds a marker offset, keeping text order.
    VoStatus addMarker(uint32_t offset);
    // Appends a marker offset at the end of the list.
    VoStatus addMarkerOffset(uint32_t offset);
    void clearMarkers() { markers.setCount(0); }

    void setQuoteChars(char16_t q1, char16_t q2, char16_t q3)
    {
        forgetSeveral();
        quoteChars[0] = q1;
        quoteChars[1] = q2;
        quoteChars[2] = q3;
    }
    bool hasForUpdate() const { return forUpdateOffset != 0; }
    // True when the text holds more than one statement at its top level: a
    // ";" with more text after it, or a SELECT that starts a statement of its
    // own (not one joined by UNION, INTERSECT or EXCEPT, nor the body after
    // a WITH list). A SELECT's clause scan that read the whole text found
    // the answer on its own pass: it is kept for the text as it stood.
    bool holdsSeveralStatements() const;
    // The same for an INSERT, UPDATE or DELETE text: another statement
    // follows it (an INSERT's SELECT is its source, UPDATE's SET its own).
    bool changeHoldsSeveralStatements() const;
    // True when a SELECT text gives no rows to the client: its select list
    // is followed by INTO (a new table), or its first item assigns a
    // variable ("select @v = ...").
    bool selectGivesNoRows() const;
    bool isPositioned() const { return whereCurrentOfOffset != 0; }

    // ---- What reading the text found (besides BaseSqlTextFacts).
    VoSubStringW firstKeyword;
    VoSubStringW secondKeyword;
    VoSubStringW cursorName;
    VoArrayVOSIZE_T markers;
    // Offset of FOR of FOR UPDATE; 0 when none.
    uint32_t forUpdateOffset = 0;
    // Offset of WHERE of WHERE CURRENT OF plus 6; 0 when none.
    uint32_t whereCurrentOfOffset = 0;
    // Units from that offset to the end of the cursor name.
    uint32_t whereCurrentOfLength = 0;

private:
    void forgetSeveral() { m_severalFound = -1; }

    // What the clause scan found of several statements (-1: nothing), for
    // the text at that place and of that length: an edit forgets it.
    int8_t m_severalFound = -1;
    const char16_t* m_severalText = nullptr;
    uint32_t m_severalLength = 0;

    void moveView(VoSubStringW& view, const char16_t* oldText, const char16_t* newText) const;
    VoStatus orderByRewrite(uint32_t fromOffset, uint32_t selectCommas, uint32_t orderStart,
                            const VoArrayVOSIZE_T& itemStarts, const VoArrayVOSIZE_T& itemEnds,
                            const VoArrayVOSIZE_T& itemDesc, uint16_t* hiddenColumns);
};

// The narrow twin over text in a code page; its positions are byte offsets.
class BaseSqlString : public BaseInString, public BaseSqlTextFacts {
public:
    BaseSqlString();
    ~BaseSqlString() override;
    BaseSqlString(const BaseSqlString&) = delete;
    BaseSqlString& operator=(const BaseSqlString&) = delete;

    // Fills this text from the wide one in the statement's narrow code page
    // (UTF-16LE for conversion option 2, UTF-8 for 3, else the connection's
    // application code page), translating every position.
    VoStatus fromWide(const BaseSqlStringW& wide, BaseStatement* statement);
    // The code page the text is in.
    int32_t codePageNumber() const { return m_codePageNumber; }

    VoSubString firstKeyword;
    VoSubString secondKeyword;
    VoSubString cursorName;
    VoArrayVOSIZE_T markers;
    uint32_t forUpdateOffset = 0;
    uint32_t whereCurrentOfOffset = 0;
    uint32_t whereCurrentOfLength = 0;

private:
    int32_t m_codePageNumber = 106;
};
