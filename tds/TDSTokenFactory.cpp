// The token factory: the class each class index is made of. A class index
// whose token class has no parser of its own yet is made as a plain
// TDSToken, whose body is read whole and left uninterpreted.
#include "tds/TDSToken.h"

TDSToken* tdsNewToken(uint32_t classIndex, uint8_t tokenByte)
{
    if (classIndex == TDS_CLASS_NONE || classIndex >= TDS_CLASS_COUNT)
        return nullptr;
    return new TDSToken(tdsClassTokenByte(classIndex, tokenByte));
}
