// Data sinks, sources and streams of a statement: its own pools by kind,
// last in first out, and the choice between them and the connection's by
// thread model.
#include "base/basestmt.h"

VoDataSink* BaseStatement::createDataSink(uint32_t kind)
{
    return dataPool.createDataSink(kind);
}

VoDataSource* BaseStatement::createDataSource(uint32_t kind)
{
    return dataPool.createDataSource(kind);
}

VoMemorySink* BaseStatement::getMemorySink(void* buffer, uint32_t size)
{
    return dataPool.getMemorySink(buffer, size);
}

void BaseStatement::poolDataSink(VoDataSink* sink, uint32_t kind)
{
    dataPool.returnDataSink(sink, kind);
}

void BaseStatement::poolDataSource(VoDataSource* source, uint32_t kind)
{
    dataPool.returnDataSource(source, kind);
}

void BaseStatement::releaseDataSinkOf(VoDataSink* sink)
{
    if (sink != nullptr)
        poolDataSink(sink, sink->kind());
}

void BaseStatement::releaseDataSourceOf(VoDataSource* source)
{
    if (source != nullptr)
        poolDataSource(source, source->kind());
}

void BaseStatement::releaseDataStream(BaseDataStream* stream, uint32_t kind)
{
    dataPool.releaseDataStream(stream, kind);
}

// Under thread models 1 and 2 calls on the connection are serialised, so its
// pools serve all its statements.
BaseDataPool& BaseStatement::activePool()
{
    if (baseThreadModel(connection) != 0) {
        if (BaseDataPool* shared = baseConnectionPool(connection))
            return *shared;
    }
    return dataPool;
}

VoDataSink* BaseStatement::acquireDataSink(uint32_t kind)
{
    return activePool().createDataSink(kind);
}

VoDataSource* BaseStatement::acquireDataSource(uint32_t kind)
{
    return activePool().createDataSource(kind);
}

VoMemorySink* BaseStatement::acquireMemorySink(void* buffer, uint32_t size)
{
    return activePool().getMemorySink(buffer, size);
}

void BaseStatement::releaseDataSink(VoDataSink* sink)
{
    if (sink != nullptr)
        activePool().returnDataSink(sink, sink->kind());
}

void BaseStatement::returnDataStream(BaseDataStream* stream, uint32_t kind)
{
    activePool().releaseDataStream(stream, kind);
}
