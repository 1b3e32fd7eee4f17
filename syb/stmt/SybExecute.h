// The execute hook's working texts: the statement's own text that batch
// texts are built from, the batch texts themselves, and the language text
// rebuilt with parameter names and inline long values.
#pragma once

#include "vo/text/VoString.h"

#include <cstdint>
#include <vector>

class BaseSqlStringW;

// A long value left out of the language text: where it goes (in units of
// the text) and the marker it stands for.
struct SybLongSpot {
    uint32_t at;
    uint32_t marker;
};

// One batch text: the statement copied for `sets` parameter sets, its
// markers scanned, and the language text sent for it in the server's code
// page when that depends on the markers alone (no named parameters, no
// long values written inline), so that later batches and executions of the
// same shape send it again without building it.
struct SybBatchText {
    SybBatchText() = default;
    ~SybBatchText();
    SybBatchText(const SybBatchText&) = delete;
    SybBatchText& operator=(const SybBatchText&) = delete;
    void clear();

    BaseSqlStringW* text = nullptr;  // owned
    uint32_t sets = 0;
    char* serverText = nullptr;      // owned (ramAlloc), serverLength bytes
    uint32_t serverLength = 0;
};

struct SybBatchTexts {
    SybBatchTexts() = default;
    ~SybBatchTexts();
    SybBatchTexts(const SybBatchTexts&) = delete;
    SybBatchTexts& operator=(const SybBatchTexts&) = delete;

    // Deletes the batch text objects and forgets the single text.
    void clear();

    // A copy of the statement's text that the batch texts were built from;
    // they are kept across executions while the statement's text is the same.
    VoStringW singleText;
    bool singleKept = false;
    // The text of the full batches and of the shorter last batch; current
    // is the one being sent (one of the two, or null).
    SybBatchText full;
    SybBatchText rest;
    SybBatchText* current = nullptr;
    // The language text sent: markers named, long values inline.
    VoStringW rebuilt;
};

// CREATE TABLE and ALTER TABLE ... ADD with " NULL" after every column
// defined without a nullability and " NOT NULL" after a bit column; the
// statement text is replaced and its markers scanned again. Warnings
// (2, 1210) and (2, 1211) tell what was added. VO_FAIL after posting.
VoStatus sybRewriteBitNullDDL(BaseSqlStringW& text);
