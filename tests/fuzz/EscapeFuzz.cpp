// The escape finder over any statement text, with the server driver's own
// translation of each clause: a statement is scanned for vendor and brace
// clauses and rewritten for the server version the first byte picks (11.0
// takes the outer-join rewrite, 15.7 the current forms). The rest of the
// input is the text, one byte a UTF-16 unit.
#include "tests/fuzz/FuzzSupport.h"

#include "base/base.h"
#include "base/sql/BaseSqlText.h"
#include "syb/conn/SybConnection.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static DummyEnv env(17);
    const uint32_t versions[] = {1100, 1250, 1570, 1600};
    std::u16string text(data + 1, data + size);

    VoErrorListScope scope;
    {
        SybConnection connection(&env);
        connection.serverVersion = versions[data[0] & 3];
        BaseSqlStringW sql(text.data(), static_cast<int32_t>(text.size()));
        uint16_t markers = 0;
        uint32_t returnValue = 0, callFlag = 0;
        if (connection.BaseConnection::translateEscapes(sql, (data[0] >> 2) & 1, &markers, &returnValue,
                                                        &callFlag) == VO_OK) {
            volatile uint32_t sum = 0;
            for (int32_t i = 0; i < static_cast<int32_t>(sql.length()); ++i)
                sum = sum + sql.text()[i];
        }
    }
    fuzzDrainErrors(scope.list());
    return 0;
}
