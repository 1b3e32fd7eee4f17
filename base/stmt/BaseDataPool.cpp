// Per-kind pools of idle data sinks, sources and streams.
#include "base/stmt/BaseDataPool.h"
#include "vo/VoError.h"

namespace {

constexpr uint16_t kIndexGeneral = 60;

// The framework's answer for a kind no driver makes.
void postNoSuchKind()
{
    // Without a current list on the calling thread nothing is posted, and the caller's null result
    // is then the only sign of failure.
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr)
        return;
    char16_t text[VO_MESSAGE_MAX];
    // kIndexGeneral is both the base of the message number (60 + 149 = 209) and an argument of the
    // posted error.
    voLoadMessageW(kIndexGeneral + 149u, text, VO_MESSAGE_MAX);
    voAddError(list->newErrorW(0, text, 0, kIndexGeneral, 0));
}

} // namespace

BaseDataStream::~BaseDataStream() = default;

VoStatus BaseDataStream::reset()
{
    return VO_OK;
}

// Frees idle objects only. One that is handed out is in no stack, so its holder still has to
// return it.
BaseDataPool::~BaseDataPool()
{
    for (Stack& s : m_sinks)
        drain(s);
    for (Stack& s : m_sources)
        drain(s);
    for (Stack& s : m_streams)
        drain(s);
}

// The owner is only kept to be passed back as each maker's first argument, so it must stay valid
// while a maker can be called. A null maker makes the kinds it would serve fail with the posted
// error.
void BaseDataPool::setDriverMakers(void* owner, SinkMaker sinkMaker, SourceMaker sourceMaker,
                                   StreamMaker streamMaker)
{
    m_owner = owner;
    m_sinkMaker = sinkMaker;
    m_sourceMaker = sourceMaker;
    m_streamMaker = streamMaker;
}

// Last in, first out: with count 3 it answers items[2] and leaves count 2. The slot keeps its old
// pointer, but only slots below count are ever read.
VoObject* BaseDataPool::pop(Stack& stack)
{
    if (stack.count == 0)
        return nullptr;
    return stack.items[--stack.count];
}

// On false the stack has not taken the object, and the caller still owns it.
bool BaseDataPool::push(Stack& stack, VoObject* object)
{
    if (stack.count >= MAX_IDLE)
        return false;
    // The array is allocated at the first return, at full size, so a kind that is never pooled
    // costs no memory and the array never grows.
    if (stack.items == nullptr) {
        stack.items = static_cast<VoObject**>(ramAlloc(MAX_IDLE * sizeof(VoObject*)));
        if (stack.items == nullptr)
            return false;   // the object is freed instead of pooled
    }
    stack.items[stack.count++] = object;
    return true;
}

void BaseDataPool::drain(Stack& stack)
{
    for (uint32_t i = 0; i < stack.count; ++i)
        delete stack.items[i];
    ramFree(stack.items);
    // Null and zero leave the stack usable: a later push allocates a new array.
    stack.items = nullptr;
    stack.count = 0;
}

VoDataSink* BaseDataPool::createDataSink(uint32_t kind)
{
    // An idle sink goes out without a reset, since returnDataSink discarded its contents before
    // pooling it. Driver kinds below SINK_KINDS are reused here too, before their maker is asked.
    if (kind < SINK_KINDS) {
        if (VoObject* idle = pop(m_sinks[kind]))
            return static_cast<VoDataSink*>(idle);
    }
    VoDataSink* sink = nullptr;
    switch (kind) {
    case VO_DATA_MEMORY:
        sink = new VoMemorySink();
        break;
    case VO_DATA_MULTI_MEMORY:
        sink = new VoMultiMemorySink(VO_DATA_CHUNK_SIZE);
        break;
    case VO_DATA_TMP_FILE:
        sink = new VoTmpFileSink(m_tmpBufferSize);
        break;
    default:
        // The maker's result goes out as it is, null included, without the reset below.
        if (m_sinkMaker != nullptr)
            return m_sinkMaker(m_owner, kind);
        postNoSuchKind();
        return nullptr;
    }
    if (sink != nullptr && sink->reset() != VO_OK) {
        delete sink;
        sink = nullptr;
    }
    return sink;
}

VoDataSource* BaseDataPool::createDataSource(uint32_t kind)
{
    if (kind < SOURCE_KINDS) {
        if (VoObject* idle = pop(m_sources[kind]))
            return static_cast<VoDataSource*>(idle);
    }
    VoDataSource* source = nullptr;
    switch (kind) {
    case VO_DATA_MEMORY:
        source = new VoMemorySource();
        break;
    case VO_DATA_MULTI_MEMORY:
        source = new VoMultiMemorySource(VO_DATA_CHUNK_SIZE);
        break;
    case VO_DATA_TMP_FILE:
        source = new VoTmpFileSource(VO_DATA_TMP_SOURCE_SIZE);
        break;
    default:
        if (m_sourceMaker != nullptr)
            return m_sourceMaker(m_owner, kind);
        postNoSuchKind();
        return nullptr;
    }
    if (source != nullptr && source->reset() != VO_OK) {
        delete source;
        source = nullptr;
    }
    return source;
}

BaseDataStream* BaseDataPool::createDataStream(uint32_t kind)
{
    if (kind < STREAM_KINDS) {
        if (VoObject* idle = pop(m_streams[kind]))
            return static_cast<BaseDataStream*>(idle);
    }
    if (m_streamMaker != nullptr)
        return m_streamMaker(m_owner, kind);
    postNoSuchKind();
    return nullptr;
}

VoMemorySink* BaseDataPool::getMemorySink(void* buffer, uint32_t size)
{
    while (VoObject* idle = pop(m_sinks[VO_DATA_MEMORY])) {
        // The stack is chosen by the kind the returning caller named, so the object's real type is
        // checked. One of another type is deleted and the next idle one tried.
        if (auto* sink = dynamic_cast<VoMemorySink*>(idle)) {
            sink->setBuffer(buffer, size, false);
            return sink;
        }
        delete idle;
    }
    auto* sink = new VoMemorySink(buffer, size);
    if (sink != nullptr && sink->reset() != VO_OK) {
        delete sink;
        sink = nullptr;
    }
    return sink;
}

void BaseDataPool::returnDataSink(VoDataSink* sink, uint32_t kind)
{
    if (sink == nullptr || sink->isLent())
        return;
    // The room check comes first, so that a full stack costs no discard. A sink that fails to
    // discard is deleted, never pooled.
    if (kind < SINK_KINDS && m_sinks[kind].count < MAX_IDLE && sink->discard() == VO_OK &&
        push(m_sinks[kind], sink))
        return;
    delete sink;
}

void BaseDataPool::returnDataSource(VoDataSource* source, uint32_t kind)
{
    if (source == nullptr)
        return;
    if (kind < SOURCE_KINDS && m_sources[kind].count < MAX_IDLE && source->close() == VO_OK &&
        push(m_sources[kind], source))
        return;
    delete source;
}

void BaseDataPool::releaseDataStream(BaseDataStream* stream, uint32_t kind)
{
    if (stream == nullptr)
        return;
    // Source and sink go back under their own kind, not the stream's. A borrowed source or lent
    // sink is only detached, as it belongs to someone else.
    if (stream->source != nullptr && !stream->sourceBorrowed)
        returnDataSource(stream->source, stream->source->kind());
    stream->source = nullptr;
    stream->sourceBorrowed = false;
    if (stream->sink != nullptr && !stream->sink->isLent())
        returnDataSink(stream->sink, stream->sink->kind());
    stream->sink = nullptr;
    // By now both pointers are cleared, so a pooled stream cannot hand its next user an old source
    // or sink.
    if (!stream->notPoolable && kind < STREAM_KINDS && m_streams[kind].count < MAX_IDLE &&
        stream->reset() == VO_OK && push(m_streams[kind], stream))
        return;
    delete stream;
}
