// The token factory: the class each class index is made of, as one table.
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSCursorToken.h"
#include "tds/token/TDSDataToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDynamicToken.h"
#include "tds/token/TDSInfoToken.h"
#include "tds/token/TDSLanguageToken.h"
#include "tds/token/TDSNameToken.h"
#include "tds/TDSToken.h"

namespace {

using Maker = TDSToken* (*)(uint8_t tokenByte);

// Takes a byte only to fit the Maker signature and drops it: the default constructor sets the
// token's own byte, as TDSCOLNameToken does with 0xA0.
template <typename T>
TDSToken* make(uint8_t)
{
    return new T();
}

// The classes that serve several bytes take the byte.
template <typename T>
TDSToken* makeWithByte(uint8_t tokenByte)
{
    return new T(tokenByte);
}

// One row of the table. Rows are found by classIndex, not by position, so their order is free; if
// an index stood twice, the first row would win.
struct FactoryEntry {
    uint32_t classIndex;
    Maker maker;
};

// Several indexes may share one type, but each index must keep a single one: the pool records the
// type first built for a class and shelves no other. The DONE and DONEPROC rows must yield
// TDSDoneToken, since endsReplyCleanly casts to it unchecked.
constexpr FactoryEntry kFactory[] = {
    {TDS_CLASS_PARAMFMT, makeWithByte<TDSDataFmtToken>},
    {TDS_CLASS_PARAMFMT2, makeWithByte<TDSDataFmtToken>},
    {TDS_CLASS_ROWFMT, makeWithByte<TDSDataFmtToken>},
    {TDS_CLASS_ROWFMT2, makeWithByte<TDSDataFmtToken>},
    {TDS_CLASS_COLFMT, makeWithByte<TDSDataFmtToken>},
    {TDS_CLASS_ORDERBY2, make<TDSOrderBy2Token>},
    {TDS_CLASS_DYNAMIC2, make<TDSDynamic2Token>},
    {TDS_CLASS_MSG, make<TDSMSGToken>},
    {TDS_CLASS_OFFSET, make<TDSOffsetToken>},
    {TDS_CLASS_RETURNSTATUS, make<TDSReturnStatusToken>},
    {TDS_CLASS_CURINFO, make<TDSCURInfoToken>},
    {TDS_CLASS_COLNAME, make<TDSCOLNameToken>},
    {TDS_CLASS_EVENTNOTICE, make<TDSEventNoticeToken>},
    {TDS_CLASS_TABNAME, make<TDSTabNameToken>},
    {TDS_CLASS_COLINFO, make<TDSCOLInfoToken>},
    {TDS_CLASS_OPTIONCMD, make<TDSOptionCMDToken>},
    {TDS_CLASS_ALTNAME, make<TDSALTNameToken>},
    {TDS_CLASS_ALTFMT, make<TDSAltFmtToken>},
    {TDS_CLASS_ORDERBY, make<TDSOrderByToken>},
    {TDS_CLASS_EED, makeWithByte<TDSEEDToken>},
    {TDS_CLASS_RETURNVALUE, make<TDSReturnValueToken>},
    {TDS_CLASS_LOGINACK, make<TDSLoginAckToken>},
    {TDS_CLASS_CONTROL, makeWithByte<TDSControlToken>},
    {TDS_CLASS_ALTROW, makeWithByte<TDSDataToken>},
    {TDS_CLASS_KEY, makeWithByte<TDSDataToken>},
    {TDS_CLASS_PARAMS, makeWithByte<TDSDataToken>},
    {TDS_CLASS_ROW, makeWithByte<TDSDataToken>},
    {TDS_CLASS_CAPABILITY, make<TDSCapabilityToken>},
    {TDS_CLASS_ENVCHANGE, make<TDSENVChangeToken>},
    {TDS_CLASS_DYNAMIC, make<TDSDynamicToken>},
    {TDS_CLASS_DONE, makeWithByte<TDSDoneToken>},
    {TDS_CLASS_DONEPROC, makeWithByte<TDSDoneToken>},
    {TDS_CLASS_DONEINPROC, makeWithByte<TDSDoneToken>},
    {TDS_CLASS_CURFETCH, make<TDSCURFetchToken>},
    {TDS_CLASS_LANGUAGE, makeWithByte<TDSLanguageToken>},
};

} // namespace

// createToken comes here only when its own pool and the shelf have no token of the class. The
// caller owns the result and sets its owner; null means an index outside the classes.
TDSToken* tdsNewToken(uint32_t classIndex, uint8_t tokenByte)
{
    if (classIndex == TDS_CLASS_NONE || classIndex >= TDS_CLASS_COUNT)
        return nullptr;
    // Settled before the search, so a listed maker and the fallback below get the same byte.
    const uint8_t b = tdsClassTokenByte(classIndex, tokenByte);
    for (const FactoryEntry& e : kFactory) {
        if (e.classIndex == classIndex)
            return e.maker(b);
    }
    // A class without a row is no error: it gets the base token, with no specialised parse, so a
    // forgotten row goes unreported here.
    return new TDSToken(b);
}
