// Pools of idle data sinks, sources and streams, by kind: a connection and
// each statement keep one, so that long values reuse their objects.
#pragma once

#include "vo/stream/VoDataSink.h"
#include "vo/stream/VoDataSource.h"
#include "vo/VoObject.h"

#include <cstdint>

// A source and a sink that carry one value between calls. A driver derives
// from it for its own kinds of stream.
class BaseDataStream : public VoObject {
public:
    BaseDataStream() = default;
    ~BaseDataStream() override;

    // Makes the stream ready for reuse; a pool keeps it only on VO_OK.
    virtual VoStatus reset();

    VoDataSource* source = nullptr;
    VoDataSink* sink = nullptr;
    // The source belongs to someone else: it is not given back to a pool.
    bool sourceBorrowed = false;
    // The stream itself is deleted rather than pooled.
    bool notPoolable = false;
};

class BaseDataPool : public VoObject {
public:
    static constexpr uint32_t SINK_KINDS = 5;
    static constexpr uint32_t SOURCE_KINDS = 5;
    static constexpr uint32_t STREAM_KINDS = 6;
    static constexpr uint32_t MAX_IDLE = 256;
    // Buffer size of new temporary-file sinks until one is configured.
    static constexpr uint32_t DEFAULT_TMP_BUFFER = 65535;

    // Makers of the driver's own kinds (above 3), given the owner word.
    using SinkMaker = VoDataSink* (*)(void* owner, uint32_t kind);
    using SourceMaker = VoDataSource* (*)(void* owner, uint32_t kind);
    using StreamMaker = BaseDataStream* (*)(void* owner, uint32_t kind);

    BaseDataPool() = default;
    ~BaseDataPool() override;
    BaseDataPool(const BaseDataPool&) = delete;
    BaseDataPool& operator=(const BaseDataPool&) = delete;

    void setDriverMakers(void* owner, SinkMaker sinkMaker, SourceMaker sourceMaker,
                         StreamMaker streamMaker);
    uint32_t tmpFileBufferSize() const { return m_tmpBufferSize; }
    void setTmpFileBufferSize(uint32_t size) { m_tmpBufferSize = size; }

    // An idle object of the kind (the last one given back), else a new one;
    // null after posting. New objects of kinds 1 to 3 are reset first.
    VoDataSink* createDataSink(uint32_t kind);
    VoDataSource* createDataSource(uint32_t kind);
    BaseDataStream* createDataStream(uint32_t kind);
    // A memory sink over the caller's buffer (not owned), position and
    // flags cleared.
    VoMemorySink* getMemorySink(void* buffer, uint32_t size);

    // Back to the pool when the kind has one with room and the object's
    // discard (close, reset) succeeds; deleted otherwise. A lent sink is
    // left alone: it belongs to someone else.
    void returnDataSink(VoDataSink* sink, uint32_t kind);
    void returnDataSource(VoDataSource* source, uint32_t kind);
    // The stream's source and sink go back first (unless borrowed or lent),
    // then the stream by the same rule.
    void releaseDataStream(BaseDataStream* stream, uint32_t kind);

    uint32_t idleSinks(uint32_t kind) const { return kind < SINK_KINDS ? m_sinks[kind].count : 0; }
    uint32_t idleSources(uint32_t kind) const { return kind < SOURCE_KINDS ? m_sources[kind].count : 0; }
    uint32_t idleStreams(uint32_t kind) const { return kind < STREAM_KINDS ? m_streams[kind].count : 0; }

private:
    // A stack of idle objects of one kind, its slots allocated on first use.
    struct Stack {
        VoObject** items = nullptr;
        uint32_t count = 0;
    };
    static VoObject* pop(Stack& stack);
    static bool push(Stack& stack, VoObject* object);
    static void drain(Stack& stack);

    Stack m_sinks[SINK_KINDS];
    Stack m_sources[SOURCE_KINDS];
    Stack m_streams[STREAM_KINDS];
    uint32_t m_tmpBufferSize = DEFAULT_TMP_BUFFER;
    void* m_owner = nullptr;
    SinkMaker m_sinkMaker = nullptr;
    SourceMaker m_sourceMaker = nullptr;
    StreamMaker m_streamMaker = nullptr;
};
