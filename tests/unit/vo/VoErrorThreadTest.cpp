// Thread records and current lists across threads: concurrent posting stays
// on each thread's own list, another thread's record can be targeted, and
// the records of ended threads are given to new ones.
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::size_t numberSource(uint32_t id, char16_t* buffer, std::size_t capacity)
{
    const char16_t text[] = u"thread %s1 error %d2";
    std::size_t n = 0;
    if (id != 500)
        return 0;
    for (; text[n] != 0 && n + 1 < capacity; ++n)
        buffer[n] = text[n];
    buffer[n] = 0;
    return n;
}

uint32_t recordCount()
{
    uint32_t n = 0;
    for (VoThreadInfo* r = voThreadListHead(); r != nullptr; r = r->next())
        ++n;
    return n;
}

TEST(ErrorThreads, ConcurrentPostingStaysOnEachThreadsList)
{
    voSetMessageSource(numberSource);
    constexpr int kThreads = 8;
    constexpr int kPosts = 200;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            std::u16string name = u"T" + std::u16string(1, static_cast<char16_t>(u'A' + t));
            VoErrorList list;
            if (list.pushCurrent() != VO_OK) {
                failures[t] = -1;
                return;
            }
            for (int i = 0; i < kPosts; ++i) {
                voPostError(500)->addParamW(name.c_str())->addParamUnsigned(i);
                if (i % 50 == 0)
                    voPostOutOfMemory();
            }
            VoErrorList::popCurrent();
            if (list.count() != kPosts || list.errorCount() != kPosts + 1)
                ++failures[t];
            for (uint32_t i = 0; i < list.count(); ++i) {
                std::u16string want = u"thread " + name + u" error ";
                for (char c : std::to_string(i))
                    want += static_cast<char16_t>(c);
                if (std::u16string(list.element(i)->getTextW()) != want)
                    ++failures[t];
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    voSetMessageSource(nullptr);
}

TEST(ErrorThreads, RecordIsMadeOnceAndFound)
{
    uint32_t id = voCurrentThreadId();
    EXPECT_NE(id, 0u);
    VoThreadInfo* a = voGetThreadInfo(id);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(voGetThreadInfo(id), a);
    EXPECT_EQ(a->threadId(), id);
    voSetThreadSlot(3, &id);
    EXPECT_EQ(voGetThreadSlot(3), &id);
    EXPECT_EQ(voGetThreadSlotAddress(3), a->slotAddress(3));
    voSetThreadSlot(3, nullptr);
    EXPECT_EQ(voGetThreadSlot(VO_THREAD_SLOTS), nullptr);
}

TEST(ErrorThreads, AnotherThreadsRecordCanBeTargeted)
{
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    uint32_t workerId = 0;
    VoError* posted = nullptr;
    std::thread worker([&] {
        {
            std::unique_lock<std::mutex> lock(m);
            workerId = voCurrentThreadId();
            step = 1;
            cv.notify_all();
            cv.wait(lock, [&] { return step == 2; });
        }
        posted = voPostError(7);   // lands on the list pushed for it
        VoErrorList::popCurrent();
        std::lock_guard<std::mutex> lock(m);
        step = 3;
        cv.notify_all();
    });
    VoErrorList target;
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return step == 1; });
        VoThreadInfo* record = voGetThreadInfo(workerId);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->threadId(), workerId);
        EXPECT_NE(record, voGetThreadInfo(voCurrentThreadId()));
        EXPECT_EQ(target.pushCurrentOf(record), VO_OK);
        step = 2;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 3; });
    }
    worker.join();
    ASSERT_EQ(target.count(), 1u);
    EXPECT_EQ(target.element(0), posted);
    EXPECT_EQ(VoErrorList::current(), nullptr);   // not this thread's list
}

TEST(ErrorThreads, EndedThreadsGiveTheirRecordsBack)
{
    voGetThreadInfo(voCurrentThreadId());
    auto run = [] {
        std::thread th([] {
            VoErrorList list;
            list.pushCurrent();
            voPostError(1);
            // Left pushed on purpose: the ended thread's slots are cleared.
        });
        th.join();
    };
    run();
    uint32_t after = recordCount();
    for (int i = 0; i < 5; ++i)
        run();
    EXPECT_EQ(recordCount(), after);
    std::thread fresh([] { EXPECT_EQ(VoErrorList::current(), nullptr); });
    fresh.join();
}

} // namespace
