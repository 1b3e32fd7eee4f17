// The mapping of the session's library errors and server messages to the
// framework's error indexes (which select the SQLSTATE) and native codes.
#include "syb/conn/SybMessages.h"
#include "vo/VoError.h"

#include <cstddef>

namespace {

enum : uint16_t {
    IDX_WARNING = 2,        // 01000
    IDX_LINK_FAILURE = 27,  // 08S01
    IDX_AUTHORIZATION = 46, // 28000
    IDX_ROLLBACK = 50,      // 40001
    IDX_GENERAL = 60,       // HY000
};

// How a server message is posted: by the record's level, or always as a
// warning or an error.
enum class How : uint8_t { BY_LEVEL, WARNING, ERROR };

struct ServerRow {
    int32_t number;
    uint16_t index; // 0: the default index of the record's level
    How how;
};

// Sorted by number.
const ServerRow kServerRows[] = {
    {0, IDX_WARNING, How::WARNING},
    {102, 51, How::BY_LEVEL},
    {156, 51, How::BY_LEVEL},
    {207, 57, How::BY_LEVEL},
    {208, 53, How::BY_LEVEL},
    {213, 30, How::BY_LEVEL},
    {233, 43, How::BY_LEVEL},
    {247, 34, How::BY_LEVEL},
    {257, 41, How::BY_LEVEL},
    // Integrity constraints (23000): a rule bound to the column, a foreign
    // key on insert and on delete or update, a check constraint.
    {513, 43, How::BY_LEVEL},
    {546, 43, How::BY_LEVEL},
    {547, 43, How::BY_LEVEL},
    {548, 43, How::BY_LEVEL},
    {911, 24, How::BY_LEVEL},
    {1205, 50, How::BY_LEVEL},
    {1805, IDX_WARNING, How::WARNING},
    {1906, 53, How::BY_LEVEL},
    {1913, 54, How::BY_LEVEL},
    {2403, IDX_WARNING, How::WARNING},
    {2409, IDX_WARNING, How::WARNING},
    {2411, IDX_WARNING, How::WARNING},
    {2601, 43, How::BY_LEVEL},
    {2705, 56, How::BY_LEVEL},
    {2714, 52, How::BY_LEVEL},
    {2760, 57, How::ERROR},
    {2812, 51, How::BY_LEVEL},
    {3606, 34, How::ERROR},
    {3607, 39, How::ERROR},
    {3622, 0, How::ERROR},
    {3701, 53, How::BY_LEVEL},
    {4017, IDX_WARNING, How::WARNING},
    {4023, IDX_WARNING, How::WARNING},
    {4501, 31, How::BY_LEVEL},
    {4502, 31, How::BY_LEVEL},
    {4604, 51, How::BY_LEVEL},
    {4901, 56, How::BY_LEVEL},
    {4902, 53, How::BY_LEVEL},
    {11049, 56, How::BY_LEVEL},
};

const ServerRow* findServerRow(int32_t number)
{
    std::size_t low = 0, high = sizeof kServerRows / sizeof kServerRows[0];
    while (low < high) {
        std::size_t mid = (low + high) / 2;
        if (kServerRows[mid].number == number)
            return &kServerRows[mid];
        if (kServerRows[mid].number < number)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

} // namespace

SybDiagnosticMapping sybMapLibraryError(int32_t code, bool warning, bool hasNativeText, bool notice)
{
    SybDiagnosticMapping m;
    if (notice) {
        m.errorIndex = IDX_WARNING;
        m.post = SybDiagnosticMapping::WARNING;
        return m;
    }
    switch (code) {
    case 1302:
    case 1348:
    case 1350: m.errorIndex = IDX_LINK_FAILURE; break;
    case 1307: m.errorIndex = VO_ERR_TIMED_OUT; break;
    case 1320: m.errorIndex = IDX_AUTHORIZATION; break;
    case 1340: m.errorIndex = IDX_ROLLBACK; break;
    default: m.errorIndex = IDX_GENERAL; break;
    }
    if (hasNativeText) {
        m.post = warning ? SybDiagnosticMapping::WARNING : SybDiagnosticMapping::ERROR;
        return m;
    }
    m.post = SybDiagnosticMapping::ERROR;
    if (code == 1320) {
        // A refused login reads like the server's own refusal.
        m.serverStyle = true;
        m.nativeCode = 4002;
    }
    return m;
}

SybDiagnosticMapping sybMapServerMessage(int32_t number, uint8_t severity, bool warning)
{
    SybDiagnosticMapping m;
    m.nativeCode = number;
    m.serverStyle = true;
    switch (number) {
    case 5701: // database changed
    case 5703: // language changed
    case 5704: // character set changed
    case 9501:
    case 4002: // login failed: the library's 1320 reports it
        m.post = SybDiagnosticMapping::DROP;
        return m;
    default:
        break;
    }
    const bool errorLevel = !warning && severity > 10;
    const uint16_t defaultIndex = errorLevel ? IDX_GENERAL : IDX_WARNING;
    const ServerRow* row = findServerRow(number);
    m.errorIndex = row != nullptr && row->index != 0 ? row->index : defaultIndex;
    How how = row != nullptr ? row->how : How::BY_LEVEL;
    if (how == How::WARNING)
        m.post = SybDiagnosticMapping::WARNING;
    else if (how == How::ERROR)
        m.post = SybDiagnosticMapping::ERROR;
    else
        m.post = errorLevel ? SybDiagnosticMapping::ERROR : SybDiagnosticMapping::WARNING;
    m.alsoMessage1213 = number == 7718;
    return m;
}
