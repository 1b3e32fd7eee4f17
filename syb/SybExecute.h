// The execute hook's working texts: the statement's own text that batch
// texts are built from, the batch texts themselves, and the language text
// rebuilt with parameter names and inline long values.
#pragma once

#include "vo/VoString.h"

#include <cstdint>

class BaseSqlStringW;

struct SybBatchTexts {
    SybBatchTexts() = default;
    ~SybBatchTexts();
    SybBatchTexts(const SybBatchTexts&) = delete;
    SybBatchTexts& operator=(const SybBatchTexts&) = delete;

    // Deletes the batch text objects and forgets the single text.
    void clear();

    // A copy of the statement's text, kept once batching starts.
    VoStringW singleText;
    bool singleKept = false;
    // The text objects of the current, a full and the shorter last batch
    // (owned; current may equal one of the other two).
    BaseSqlStringW* current = nullptr;
    BaseSqlStringW* full = nullptr;
    BaseSqlStringW* rest = nullptr;
    // The language text sent: markers named, long values inline.
    VoStringW rebuilt;
    // The parameter count of the command's format, by set.
    uint32_t wireParameters = 0;
};

// CREATE TABLE and ALTER TABLE ... ADD with " NULL" after every column
// defined without a nullability and " NOT NULL" after a bit column; the
// statement text is replaced and its markers scanned again. Warnings
// (2, 1210) and (2, 1211) tell what was added. VO_FAIL after posting.
VoStatus sybRewriteBitNullDDL(BaseSqlStringW& text);
