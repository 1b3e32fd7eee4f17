// What a connection's cursors answered: whether the cursor over a text had
// text or image columns, for the texts last opened, and whether the
// connection's last cursor had any. A statement's cursor sends its first
// fetch with its open only when its columns are expected plain (a row of
// long values is read a row at a time, which a fetch of several rows sent
// with the open would contradict); it learns this before sending, so a new
// statement's first cursor takes one round trip too.
#pragma once

#include <atomic>
#include <cstdint>

// The columns a cursor is expected to have before it is opened.
enum class SybCursorColumns : uint8_t {
    // No text or image column: its first fetch goes with its open.
    PLAIN,
    // Long columns, the connection's last cursor's: the first fetch goes
    // apart, on the rows per fetch the columns turn out to need.
    LONG_GUESSED,
    // Long columns, this text's own last cursor's (or the described
    // format's): read a row a fetch from the start.
    LONG,
};

class SybCursorShapes {
public:
    // The key of a statement text (the application's, markers unexpanded).
    static uint64_t keyOf(const char16_t* text, uint32_t length)
    {
        uint64_t h = 14695981039346656037ull;
        for (uint32_t i = 0; i < length; ++i) {
            h ^= text[i];
            h *= 1099511628211ull;
        }
        return h;
    }

    // What a cursor over the text is expected to bring: what its last
    // cursor on the connection brought, or, for a text not kept, what the
    // connection's last cursor brought (plain columns before any).
    SybCursorColumns expected(uint64_t key) const
    {
        const uint64_t want = entryKey(key);
        for (const auto& kept : m_kept) {
            const uint64_t e = kept.load(std::memory_order_relaxed);
            if ((e & ~uint64_t{1}) == want)
                return (e & 1) != 0 ? SybCursorColumns::PLAIN : SybCursorColumns::LONG;
        }
        return m_lastPlain.load(std::memory_order_relaxed) ? SybCursorColumns::PLAIN
                                                           : SybCursorColumns::LONG_GUESSED;
    }

    // A cursor over the text was opened and described.
    void note(uint64_t key, bool plain)
    {
        m_lastPlain.store(plain, std::memory_order_relaxed);
        const uint64_t want = entryKey(key);
        const uint64_t entry = want | (plain ? 1 : 0);
        for (auto& kept : m_kept) {
            if ((kept.load(std::memory_order_relaxed) & ~uint64_t{1}) == want) {
                kept.store(entry, std::memory_order_relaxed);
                return;
            }
        }
        m_kept[m_next.fetch_add(1, std::memory_order_relaxed) % KEPT].store(entry, std::memory_order_relaxed);
    }

private:
    // The low bit of an entry holds the answer; 0 is an empty slot.
    static uint64_t entryKey(uint64_t key)
    {
        key &= ~uint64_t{1};
        return key == 0 ? 2 : key;
    }

    static constexpr unsigned KEPT = 16;
    // Concurrent statements of one connection may race here: a lost or
    // stale answer costs only a round trip (a fetch sent apart, or a cursor
    // opened again), never rows.
    std::atomic<uint64_t> m_kept[KEPT] = {};
    std::atomic<unsigned> m_next{0};
    std::atomic<bool> m_lastPlain{true};
};
