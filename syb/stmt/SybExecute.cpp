// The execute hook: checks that the wire is free, sends the statement as a
// language command with typed parameters, a remote procedure call, a server
// cursor, the execution of a dynamic statement, or parameter arrays in
// batches of several statements, and reads the first results.
#include "syb/stmt/SybStatement.h"

#include "base/conn/BaseKeywords.h"
#include "base/diag/BaseError.h"
#include "base/stmt/BaseRecord.h"
#include "base/sql/BaseSqlQuote.h"
#include "base/sql/BaseSqlText.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "tds/command/TDSCMDStatement.h"
#include "tds/token/TDSCursorToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDataToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/token/TDSDynamicToken.h"
#include "vo/VoError.h"
#include "vo/text/VoSqlComment.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Whether the text ends inside a line comment: a "--" outside quotes and
// block comments with no line end after it.
bool endsInLineComment(const char16_t* t, uint32_t n)
{
    for (uint32_t i = 0; i < n;) {
        const char16_t c = t[i];
        if (c == u'\'' || c == u'"' || c == u'[') {
            // A doubled quote reads as two runs, which comes to the same.
            const char16_t close = c == u'[' ? u']' : c;
            for (++i; i < n && t[i] != close; ++i) {
            }
            ++i;
            continue;
        }
        const std::size_t e = voSqlCommentEnd(t, i, n);
        if (e == i) {
            ++i;
            continue;
        }
        if (c == u'-' && e == n)
            return true;
        i = static_cast<uint32_t>(e);
    }
    return false;
}

// flags2 bit of this file: the command ran as the execution of its dynamic
// statement, and its first result is read.
constexpr uint32_t F2_DYNAMIC_EXECUTED = 0x100;

constexpr uint16_t ERR_GENERAL = 60;
constexpr uint16_t ERR_NO_MEMORY = 61;
constexpr uint16_t MSG_LITERAL_CALL_OUTPUT = 1219;
constexpr uint16_t MSG_CONNECTION_BUSY = 1220;
constexpr uint16_t MSG_ASYNC_BUSY = 1222;
constexpr uint16_t MSG_MIXED_NAMES = 1229;

constexpr uint16_t RPC_WITH_PARAMS = 0x0002;

// Server messages refusing a cursor: the statement is sent again without.
bool cursorRefused(int32_t native)
{
    return native == 3803 || native == 3804 || native == 7726 || native == 7773;
}

bool longInline(uint8_t datatype)
{
    return datatype == TDS_TEXT || datatype == TDS_UNITEXT || datatype == TDS_IMAGE;
}

VoError* lastThreadError()
{
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr || list->count() == 0)
        return nullptr;
    return list->element(list->count() - 1);
}

// The server's message to a deadlock's victim, whose transaction it rolled
// back (mapped to the rollback's SQLSTATE, 40001).
constexpr int32_t kDeadlockVictim = 1205;
constexpr uint16_t kRollbackIndex = 50;

bool deadlockVictimAmong(const VoErrorList* list, uint32_t from, uint32_t to)
{
    for (uint32_t m = from; list != nullptr && m < to && m < list->count(); ++m) {
        const VoError* e = list->element(m);
        if (e->nativeCode() == kDeadlockVictim && e->sqlStateId() == kRollbackIndex)
            return true;
    }
    return false;
}

bool errorsQueued()
{
    VoErrorList* list = VoErrorList::current();
    return list != nullptr && list->hasErrors();
}

// The parameter staged for marker index k of one statement copy: with a
// return value that the framework numbers 0, markers are 1, 2, ...; when
// the driver found the return value itself, the first number is taken by it.
uint16_t parameterOfMarker(const SybStatement* s, uint32_t k)
{
    uint32_t shift = (s->sybFlags & SybStatement::SF_RETURN_VALUE) != 0 &&
                             (s->flags & BaseStatement::FLAG_RETURN_VALUE) == 0
                         ? 1
                         : 0;
    return static_cast<uint16_t>(k + 1 + shift);
}

// The parameter set a marker's value is taken from.
uint32_t setOfMarker(const SybStatement* s, uint32_t m, uint32_t perSet)
{
    if (perSet == 0)
        return 0;
    uint32_t set = m / perSet;
    if (s->batchSets > 0) {
        // The batches hold the sets that are not ignored, in order.
        set += static_cast<uint32_t>(s->doneSets);
        if (set < s->liveSets.size())
            set = s->liveSets[set];
    }
    return set;
}

// The number of parameter markers of one statement copy in a text that
// holds batchSets copies.
uint32_t markersPerSet(const SybStatement* s, const BaseSqlStringW& text)
{
    uint32_t copies = s->batchSets > 0 ? static_cast<uint32_t>(s->batchSets) : 1;
    return text.markerCount() / copies;
}

} // namespace

SybBatchText::~SybBatchText()
{
    clear();
}

void SybBatchText::clear()
{
    delete text;
    text = nullptr;
    sets = 0;
    ramFree(serverText);
    serverText = nullptr;
    serverLength = 0;
}

SybBatchTexts::~SybBatchTexts()
{
    clear();
}

void SybBatchTexts::clear()
{
    full.clear();
    rest.clear();
    current = nullptr;
    singleText.freeBuffer();
    singleKept = false;
}

// ---------------------------------------------------------------------------
// Whether the wire is free

VoStatus SybStatement::checkConnectionBusy()
{
    if ((flags & SYB_STMT_ASYNC_RUNNING) != 0 && activeAsync != nullptr && activeAsync.load()->resumePending != 0)
        return VO_OK;
    leaveOwnSessionOutsideAutocommit();
    SybConnection* c = sybConnection();
    // A child after fork: the connection is its parent's. The call answers
    // as a request on its session would (08S01), whatever another
    // statement's reply held at the fork: never a session of its own (a
    // login from a process the connection does not belong to), nor a
    // refusal beside that reply.
    if (c->session != nullptr && !c->session->ownedByThisProcess()) {
        c->session->checkAlive();
        c->session->finishCall();
        return VO_FAIL;
    }
    SybTDSClientAPI* mine = session();
    // A session of its own taken for an earlier request (a prepare) serves
    // under the rule below as well: once the application's own text has
    // begun a transaction on the connection's session, a new request there
    // would run outside that transaction and could wait for its locks while
    // holding the connection. It goes on the connection's session, inside
    // the transaction, or is refused before anything runs while another
    // statement's reply holds that session. So do the later sets of a
    // parameter array that stopped at a set's result set, when the
    // transaction began while the application read that set: they run in
    // the transaction, or are refused, rather than run outside it. (The
    // sets one call runs on end to end run where the first ran.)
    if (ownSession != nullptr && mine == ownSession && (!runningLaterSet() || continuingParamSets) &&
        c->session != nullptr && c->session->serverTransactionOpen != 0) {
        if (c->wireHeldByOther(c->session, this)) {
            basePostError(ERR_GENERAL, MSG_CONNECTION_BUSY);
            return VO_FAIL;
        }
        releaseOwnSession();
        mine = session();
    }
    uint32_t busy = 0;
    {
        VoLockGuard walk(c->listLock);
        for (BaseStatement* b = c->firstStatement; b != nullptr; b = b->nextStatement) {
            auto* other = dynamic_cast<SybStatement*>(b);
            if (other == nullptr || other == this || other->command == nullptr)
                continue;
            if (other->command->session() != mine)
                continue;
            bool asyncOpen = (other->flags & SYB_STMT_ASYNC_RUNNING) != 0;
            if (asyncOpen && settings.selectMethod == 0) {
                basePostError(ERR_GENERAL, MSG_ASYNC_BUSY);
                return VO_FAIL;
            }
            TDSCMDStatement* oc = other->command;
            bool pending = oc->replyEnded == 0 && oc->lastResultCode != 0 && oc->lastResultCode != TDS_END &&
                           (oc->getCursorStatus() & TDS_CURSOR_OPEN) == 0;
            if (asyncOpen || pending || oc->rowPending != 0) {
                // Under autocommit any statement may take a session of its
                // own (SelectMethod 0 too: a result read without a cursor,
                // such as a prepared SELECT's, holds the wire as well). Not
                // while the application's own text holds a transaction open
                // on the busy session: the request would run outside it and
                // wait for its locks, holding the connection while the
                // statement that alone can end the wait cannot read on.
                if (c->autocommit != 0 && !baseDtcEnlisted(c) && usesOwnSession() &&
                    (mine == nullptr || mine->serverTransactionOpen == 0)) {
                    ++busy;
                    continue;
                }
                basePostError(ERR_GENERAL, MSG_CONNECTION_BUSY);
                return VO_FAIL;
            }
        }
    }
    // The cursors parked while another reply held the session close before
    // this request goes.
    if (busy == 0)
        c->releaseParkedWhenFree();
    if (ownSession != nullptr || busy == 0 || c->autocommit == 0) {
        // The request runs at the isolation level the application set last.
        if (c->applyIsolation(mine) != VO_OK)
            return VO_FAIL;
        noTransactionBeforeRequest = ownSession == nullptr && mine != nullptr && mine->serverTransactionOpen == 0;
        autocommitAtRequest = c->autocommit != 0;
        baseAtCallPoint(this, SYB_POINT_WIRE_FREE);
        return VO_OK;
    }
    // Another statement holds the wire: this one takes a session of its own.
    SybTDSClientAPI* extra = c->takeExtraSession();
    if (extra == nullptr)
        extra = c->newExtraSession();
    if (extra == nullptr)
        return VO_FAIL;
    setOwnSession(extra);
    // A session new or kept in the pool may be at another level than the
    // one the application set last.
    if (c->applyIsolation(extra) != VO_OK)
        return VO_FAIL;
    noTransactionBeforeRequest = 0;
    autocommitAtRequest = 1;
    baseAtCallPoint(this, SYB_POINT_OWN_SESSION);
    if (command != nullptr) {
        // Its dynamic statement or cursor stays on the busy session: nothing
        // may be sent there now, so the command lets go of it unsent.
        command->attach(nullptr);
        deleteCommand();
    }
    if (ensureCommand() != VO_OK)
        return VO_FAIL;
    command->makeName();
    std::memcpy(commandName, command->name(), sizeof commandName);
    if (settings.driverCompatibility == 1 && c->autocommit == 0)
        sessionFlags |= SS_LOGOUT_OWN;
    baseAtCallPoint(this, SYB_POINT_OWN_COMMAND);
    return VO_OK;
}

bool SybStatement::refuseCursorFetchWhileHeld(SQLULEN rows)
{
    SybTDSClientAPI* s = session();
    if (command == nullptr || s == nullptr || (command->getCursorStatus() & TDS_CURSOR_OPEN) == 0)
        return false;
    // Rows already read (a block, or an answer a later request read apart
    // for the cursor) are fetched without a request.
    const uint32_t asked = rows > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rows);
    if (!s->tdsFetchNeedsRequest(command, asked))
        return false;
    SybConnection* c = sybConnection();
    if (c == nullptr || !c->wireHeldByOther(s, this))
        return false;
    basePostError(ERR_GENERAL, MSG_CONNECTION_BUSY);
    return true;
}

// ---------------------------------------------------------------------------
// The language text

VoStatus SybStatement::buildLanguageText(BaseSqlStringW& text, std::vector<SybLongSpot>* spots)
{
    VoStringW& out = batchTexts.rebuilt;
    out.setLength(0);
    const char16_t* t = text.text();
    uint32_t length = text.length();
    uint32_t markers = text.markerCount();
    uint32_t perSet = markersPerSet(this, text);
    if (out.ensureCapacity(length + markers * 8 + 1) != VO_OK) {
        basePostStdError(ERR_NO_MEMORY);
        return VO_FAIL;
    }
    uint32_t from = 0;
    for (uint32_t m = 0; m < markers; ++m) {
        uint32_t at = text.markerOffset(m);
        if (at >= length || at < from)
            break;
        if (out.append(t + from, at - from) != VO_OK)
            return VO_FAIL;
        from = at + 1;
        uint32_t k = perSet != 0 ? m % perSet : m;
        uint32_t set = setOfMarker(this, m, perSet);
        const SybParamStage* stage = paramStaging.at(parameterOfMarker(this, k));
        if (stage != nullptr && longInline(stage->datatype)) {
            int32_t n = stage->lengthAt(set);
            if (n < 0 || (stage->nulls != nullptr && set < stage->setCount && stage->nulls[set] != 0)) {
                if (out.append(u"NULL", 4) != VO_OK)
                    return VO_FAIL;
                continue;
            }
            if (n == 0) {
                // Empty is no NULL: the empty literal stores what an INSERT
                // of it stores.
                if (out.append(stage->datatype == TDS_IMAGE ? u"0x" : u"''", 2) != VO_OK)
                    return VO_FAIL;
                continue;
            }
            if (spots != nullptr) {
                try {
                    spots->push_back({out.length(), m});
                } catch (const std::bad_alloc&) {
                    basePostStdError(ERR_NO_MEMORY);
                    return VO_FAIL;
                }
                continue;
            }
            const uint8_t* v = stage->element(set);
            if (stage->datatype == TDS_IMAGE) {
                // Binary values as 0x and two hexadecimal digits a byte:
                // nothing of the value can end the literal.
                static const char16_t kHex[] = u"0123456789ABCDEF";
                if (out.ensureCapacity(out.length() + 2 + 2u * static_cast<uint32_t>(n) + 1) != VO_OK)
                    return VO_FAIL;
                out.append(u"0x", 2);
                for (int32_t i = 0; i < n; ++i) {
                    out.append(kHex[v[i] >> 4]);
                    out.append(kHex[v[i] & 0xF]);
                }
                continue;
            }
            if (stage->datatype == TDS_UNITEXT) {
                uint32_t units = static_cast<uint32_t>(n) / 2;
                if (out.ensureCapacity(out.length() + 2 + 4 * units + 1) != VO_OK)
                    return VO_FAIL;
                out.append(u"0x", 2);
                for (uint32_t i = 0; i < units; ++i) {
                    char16_t unit = static_cast<char16_t>(v[2 * i] | (v[2 * i + 1] << 8));
                    char16_t hex[4];
                    sybHexUtf16BigEndian(&unit, 1, hex);
                    out.append(hex, 4);
                }
                continue;
            }
            // TEXT: the value back in UTF-16, quoted with embedded quotes
            // doubled, so that it stays one literal whatever it holds.
            VoStringW value;
            if (value.assignCodePage(reinterpret_cast<const char*>(v), static_cast<std::size_t>(n),
                                     stage->codePage) != VO_OK)
                return VO_FAIL;
            if (baseAppendLiteral(out, value.text(), value.length()) != VO_OK)
                return VO_FAIL;
            continue;
        }
        if (stage != nullptr && stage->nameLength != 0) {
            if (baseAppendParameterName(out, stage->name, stage->nameLength) != VO_OK)
                return VO_FAIL;
            continue;
        }
        char16_t name[12];
        sybMakeParameterName(name, m + 1);
        if (out.append(name, std::char_traits<char16_t>::length(name)) != VO_OK)
            return VO_FAIL;
    }
    if (from < length && out.append(t + from, length - from) != VO_OK)
        return VO_FAIL;
    out.terminated();
    return VO_OK;
}

namespace {

// The bytes a long value takes written in: a text as a literal, binary and
// UTF-16 values in hexadecimal.
std::size_t longValueSize(const SybParamStage* stage, const uint8_t* v, uint32_t n)
{
    if (stage->datatype == TDS_IMAGE)
        return 2 + 2 * static_cast<std::size_t>(n);
    if (stage->datatype == TDS_UNITEXT)
        return 2 + 4 * static_cast<std::size_t>(n / 2);
    return baseLiteralSize(reinterpret_cast<const char*>(v), n);
}

char* writeLongValue(char* out, const SybParamStage* stage, const uint8_t* v, uint32_t n)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (stage->datatype == TDS_TEXT)
        return baseWriteLiteral(out, reinterpret_cast<const char*>(v), n);
    *out++ = '0';
    *out++ = 'x';
    if (stage->datatype == TDS_IMAGE) {
        for (uint32_t i = 0; i < n; ++i) {
            *out++ = kHex[v[i] >> 4];
            *out++ = kHex[v[i] & 0xF];
        }
        return out;
    }
    // UTF-16 units, little-endian in the stage, each as four digits.
    for (uint32_t i = 0; i + 1 < n; i += 2) {
        *out++ = kHex[v[i + 1] >> 4];
        *out++ = kHex[v[i + 1] & 0xF];
        *out++ = kHex[v[i] >> 4];
        *out++ = kHex[v[i] & 0xF];
    }
    return out;
}

} // namespace

VoStatus SybStatement::buildServerLanguageText(BaseSqlStringW& text, char** built, uint32_t* builtLength)
{
    *built = nullptr;
    *builtLength = 0;
    SybConnection* c = sybConnection();
    const int32_t codePage = c->settings.serverCodePage != 0 ? static_cast<int32_t>(c->settings.serverCodePage)
                                                             : c->applicationCodePage;
    // Only where ASCII (the quotes, the hexadecimal digits) is written as
    // it is, and a text value is staged in the server's code page already.
    const uint32_t markers = text.markerCount();
    const uint32_t perSet = markersPerSet(this, text);
    const uint32_t distinct = perSet != 0 && perSet < markers ? perSet : markers;
    bool any = false;
    for (uint32_t m = 0; m < distinct; ++m) {
        const SybParamStage* stage = paramStaging.at(parameterOfMarker(this, m));
        if (stage == nullptr || !longInline(stage->datatype))
            continue;
        if (stage->datatype == TDS_TEXT && stage->codePage != codePage)
            return VO_OK;
        any = true;
    }
    if (!any || !c->asciiGoesAsIs())
        return VO_OK;
    std::vector<SybLongSpot> spots;
    if (buildLanguageText(text, &spots) != VO_OK)
        return VO_FAIL;
    // The text between the values, in the server's code page; where each
    // value goes in it.
    std::string pieces;
    std::vector<std::size_t> ends;
    const VoStringW& out = batchTexts.rebuilt;
    try {
        ends.reserve(spots.size());
        uint32_t from = 0;
        for (std::size_t i = 0; i <= spots.size(); ++i) {
            const uint32_t to = i < spots.size() ? spots[i].at : out.length();
            std::size_t bytes = 0;
            char* piece = c->toServerText(out.text() + from, to - from, &bytes);
            if (piece == nullptr)
                return VO_FAIL;
            pieces.append(piece, bytes);
            ramFree(piece);
            if (i < spots.size())
                ends.push_back(pieces.size());
            from = to;
        }
    } catch (const std::bad_alloc&) {
        basePostStdError(ERR_NO_MEMORY);
        return VO_FAIL;
    }
    batchTexts.rebuilt.freeBuffer();
    // The whole text at its final size, each value written once.
    std::size_t total = pieces.size();
    for (const SybLongSpot& spot : spots) {
        const SybParamStage* stage = paramStaging.at(parameterOfMarker(this, perSet != 0 ? spot.marker % perSet : spot.marker));
        const uint32_t set = setOfMarker(this, spot.marker, perSet);
        total += longValueSize(stage, stage->element(set), static_cast<uint32_t>(stage->lengthAt(set)));
    }
    if (total >= UINT32_MAX - 2) {
        basePostStdError(ERR_NO_MEMORY);
        return VO_FAIL;
    }
    char* buffer = static_cast<char*>(ramAlloc(total + 1));
    if (buffer == nullptr) {
        basePostStdError(ERR_NO_MEMORY);
        return VO_FAIL;
    }
    char* at = buffer;
    std::size_t from = 0;
    for (std::size_t i = 0; i < spots.size(); ++i) {
        std::memcpy(at, pieces.data() + from, ends[i] - from);
        at += ends[i] - from;
        from = ends[i];
        const SybLongSpot& spot = spots[i];
        const SybParamStage* stage = paramStaging.at(parameterOfMarker(this, perSet != 0 ? spot.marker % perSet : spot.marker));
        const uint32_t set = setOfMarker(this, spot.marker, perSet);
        at = writeLongValue(at, stage, stage->element(set), static_cast<uint32_t>(stage->lengthAt(set)));
    }
    std::memcpy(at, pieces.data() + from, pieces.size() - from);
    at += pieces.size() - from;
    *at = 0;
    *built = buffer;
    *builtLength = static_cast<uint32_t>(at - buffer);
    return VO_OK;
}

// ---------------------------------------------------------------------------
// One command

uint32_t SybStatement::paramFormatKept(uint32_t perSet, uint32_t wire, uint8_t mode)
{
    const SentParamFormat& k = sentFormat;
    auto* fmt = static_cast<TDSDataFmtToken*>(command->paramFormatToken());
    if (fmt == nullptr || k.token != fmt || command->paramFormatReceived != 0 || fmt->wholeBuild() == 0 ||
        fmt->wholeBuild() != k.serial || k.perSet != perSet || k.mode != mode || wire == 0 || perSet == 0)
        return 0;
    if (perSet != k.stages)
        return 0;
    for (uint32_t m = 0; m < perSet; ++m) {
        const SybParamStage* st = paramStaging.at(parameterOfMarker(this, m));
        const SentParamFormat::Stage& was = k.stage[m];
        if (st == nullptr || st->nameLength != 0 || st->status != was.status || st->userType != was.userType ||
            st->maxLength != was.maxLength || st->datatype != was.datatype || st->precision != was.precision ||
            st->scale != was.scale)
            return 0;
    }
    // Batches of the same statement differ in their count of copies
    // alone: the columns of the shorter are the first ones of the longer.
    if (k.wire == wire)
        return wire;
    if (k.wire > wire)
        return fmt->keepFirstColumns(wire) ? wire : 0;
    return fmt->setColumnCount(wire) == 0 ? k.wire : 0;
}

void SybStatement::keepParamFormat(uint32_t perSet, uint32_t wire, uint8_t mode)
{
    SentParamFormat& k = sentFormat;
    k.token = nullptr;
    const auto* fmt = static_cast<const TDSDataFmtToken*>(command->paramFormatToken());
    uint32_t stages = perSet;
    if (fmt == nullptr || fmt->wholeBuild() == 0 || wire == 0 || stages == 0 || stages > SentParamFormat::kStages)
        return;
    for (uint32_t m = 0; m < stages; ++m) {
        const SybParamStage* st = paramStaging.at(parameterOfMarker(this, m));
        if (st == nullptr || st->nameLength != 0)
            return;
        k.stage[m] = {st->status, st->userType, st->maxLength, st->datatype, st->precision, st->scale};
    }
    k.token = fmt;
    k.serial = fmt->wholeBuild();
    k.perSet = perSet;
    k.wire = wire;
    k.stages = stages;
    k.mode = mode;
}

namespace {

// What one send of a statement text is to be, as its modes and its
// parameters' stages decide it.
struct SendPlan {
    uint32_t markers = 0;
    uint32_t perSet = 0;
    uint32_t wire = 0;        // parameters that go on the wire
    bool dynamicMode = false; // executes the prepared dynamic statement
    bool cursor = false;
    bool onDynamic = false;   // a cursor declared on the dynamic statement
    bool allInput = true;
    bool plainMarkers = true;
    bool rpc = false;
};

// What the parameters ask for. The markers of one statement copy stand
// for those of every copy.
void scanParamStages(SybStatement& st, SendPlan& p)
{
    p.allInput = (st.sybFlags & SybStatement::SF_RETURN_VALUE) == 0;
    p.plainMarkers = true;
    p.wire = 0;
    uint32_t distinct = p.perSet != 0 && p.perSet < p.markers ? p.perSet : p.markers;
    for (uint32_t m = 0; m < distinct; ++m) {
        const SybParamStage* stage = st.paramStaging.at(parameterOfMarker(&st, m));
        if (stage == nullptr) {
            p.plainMarkers = false;
            continue;
        }
        if (stage->ioType != SQL_PARAM_INPUT && stage->ioType != SQL_PARAM_INPUT_OUTPUT)
            p.allInput = false;
        if (stage->status != 0)
            p.allInput = false;
        if (stage->nameLength != 0)
            p.plainMarkers = false;
        if (longInline(stage->datatype)) {
            p.dynamicMode = false;
            p.onDynamic = false;
            p.plainMarkers = false;
        } else {
            ++p.wire;
        }
    }
    if (distinct != 0)
        p.wire *= p.markers / distinct;
}

// The name sybMakeParameterName gives marker m, written narrow into name
// (room for 12).
void writeMarkerName(char* name, uint32_t m)
{
    char digits[11];
    int n = 0;
    for (uint32_t v = m + 1; v != 0 || n == 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    int i = 0;
    name[i++] = '@';
    for (int pad = n; pad < 4; ++pad)
        name[i++] = '0';
    while (n > 0)
        name[i++] = digits[--n];
    name[i] = 0;
}

// The typed parameters; a language command names each as its marker
// was named in the text.
VoStatus sendTypedParams(SybStatement& st, SybTDSClientAPI* s, const SendPlan& p)
{
    auto* command = st.command;
    const bool rpc = p.rpc, dynamicMode = p.dynamicMode, onDynamic = p.onDynamic;
    const uint32_t markers = p.markers, perSet = p.perSet, wire = p.wire;
    command->parameterCount = static_cast<int32_t>(wire);
    // The format built for the last send goes again when nothing in it
    // changed: only the values are written.
    using Sent = SybStatement::SentParamFormat;
    const uint8_t mode = static_cast<uint8_t>((rpc ? Sent::kRpc : 0) | (dynamicMode ? Sent::kDynamic : 0) |
                                              (onDynamic ? Sent::kOnDynamic : 0));
    const uint32_t keptColumns = st.paramFormatKept(perSet, wire, mode);
    int named = -1;
    uint32_t position = 0;
    for (uint32_t m = 0; m < markers; ++m) {
        uint32_t kIndex = perSet != 0 ? m % perSet : m;
        const SybParamStage* stage = st.paramStaging.at(parameterOfMarker(&st, kIndex));
        if (stage == nullptr) {
            baseStmtPost(BASE_ERR_GENERAL);
            return VO_FAIL;
        }
        if (longInline(stage->datatype))
            continue;
        int isNamed = stage->nameLength != 0 ? 1 : 0;
        if (named >= 0 && named != isNamed) {
            basePostError(ERR_GENERAL, MSG_MIXED_NAMES);
            return VO_FAIL;
        }
        named = isNamed;
        uint32_t set = setOfMarker(&st, m, perSet);
        int32_t n = stage->lengthAt(set);
        char name[12];
        TDSParamFormat f;
        const bool formatKept = position < keptColumns;
        if (formatKept) {
            // The kept format has the column.
        } else if (isNamed) {
            f.name = stage->name;
            f.nameLength = stage->nameLength;
        } else if (!rpc && !dynamicMode && !onDynamic) {
            writeMarkerName(name, m);
            f.name = name;
        }
        f.status = stage->status;
        f.userType = stage->userType;
        f.length = stage->maxLength;
        f.datatype = stage->datatype;
        f.precision = stage->precision;
        f.scale = stage->scale;
        ++position;
        int rc = s->tdsParam(static_cast<int32_t>(wire), static_cast<int32_t>(position), command,
                             formatKept ? nullptr : &f, stage->datatype, n > 0 ? stage->element(set) : nullptr,
                             n > 0 ? static_cast<uint32_t>(n) : 0, 0);
        if (rc != 0) {
            st.sentFormat.token = nullptr;
            return VO_FAIL;
        }
    }
    st.keepParamFormat(perSet, wire, mode);
    return VO_OK;
}

// Executes the prepared dynamic statement with the parameters sent.
VoStatus executeDynamic(SybStatement& st, SybTDSClientAPI* s)
{
    auto* command = st.command;
    const VoErrorList* list = VoErrorList::current();
    const uint32_t before = list != nullptr ? list->count() : 0;
    int rc = s->tdsDynamic(command, TDS_DYN_EXECUTE, nullptr, 1);
    // A cancel or the query time-out that cut the execution takes a
    // transaction its text began along, as at the cut of a text executed
    // directly.
    if (rc == TDS_CANCELLED) {
        baseStmtPost(BASE_ERR_CANCELLED);
        st.discardReply();
        st.endCutTransactionOnOwnSession();
        return VO_FAIL;
    }
    if (rc == TDS_FAIL && command->state == TDS_CMD_DYNAMIC_READY && command->replyEnded == 0) {
        // A message before the first result (a print, a statement of the
        // text that failed) stopped the reading: the rest of the reply is
        // read as the execution's results, the message with the first.
        st.lastResult = rc;
        st.firstResultMessages = before;
        st.flags2 |= F2_DYNAMIC_EXECUTED;
        return VO_OK;
    }
    if (rc < 0) {
        // Refused by the server: the statement stays prepared for the
        // next execution, and the rest of the reply is read now.
        if (command->state == TDS_CMD_DYNAMIC_READY)
            st.discardReply();
        if (st.replyEndedAtAttention())
            st.endCutTransactionOnOwnSession();
        return VO_FAIL;
    }
    st.lastResult = rc;
    st.firstResultMessages = before;
    st.flags2 |= F2_DYNAMIC_EXECUTED;
    return VO_OK;
}

// The text goes as a language command or as the procedure's RPC.
VoStatus sendLanguageOrRpc(SybStatement& st, SybTDSClientAPI* s, const SendPlan& p, SybBatchText* kept,
                           const char16_t* sendText, uint32_t sendLength)
{
    auto* command = st.command;
    int rc = 0;
    if (!p.rpc) {
        if (st.setServerText(sendText, sendLength) != VO_OK)
            return VO_FAIL;
        // The text with the values written in is in the server's form
        // now: its UTF-16 form (twice a long value's size) goes before
        // the request is built.
        if (sendText == st.batchTexts.rebuilt.text())
            st.batchTexts.rebuilt.freeBuffer();
        if (kept != nullptr && st.serverTextLength != 0) {
            kept->serverText = static_cast<char*>(ramAlloc(st.serverTextLength));
            if (kept->serverText == nullptr)
                return VO_FAIL;
            std::memcpy(kept->serverText, st.serverText, st.serverTextLength);
            kept->serverLength = st.serverTextLength;
        }
        rc = s->tdsCommand(command, st.serverText, st.serverTextLength, TDS_TOKEN_LANGUAGE, 0, 0);
    } else {
        if (st.setServerText(st.procedureName.text(), st.procedureName.length()) != VO_OK)
            return VO_FAIL;
        uint16_t options = p.wire != 0 ? RPC_WITH_PARAMS : 0;
        rc = s->tdsCommand(command, st.serverText, st.serverTextLength, TDS_TOKEN_DBRPC, options, 0);
    }
    return rc < 0 ? VO_FAIL : VO_OK;
}

// A server cursor: declare, the rows per fetch, open.
VoStatus sendCursor(SybStatement& st, SybTDSClientAPI* s, const SendPlan& p, const char16_t* sendText,
                    uint32_t sendLength, uint64_t shapeKey)
{
    auto* command = st.command;
    const char* name = command->name();
    auto nameLength = static_cast<uint32_t>(std::strlen(name));
    const bool hasArgs = p.wire != 0;
    bool ownCloseFirst = false;
    if (s->cursorCloseDeferred() && (command->getCursorStatus() & TDS_CURSOR_DEALLOCATED) != 0) {
        // The session's last cursor, closed after its rows ended, is
        // deallocated at the front of this request; when it was this
        // command's, before the declaration that takes its name again.
        ownCloseFirst = s->deferredCloseOwner == command;
        if (s->tdsQueueDeferredClose(command) != 0)
            return VO_FAIL;
    } else if ((command->getCursorStatus() & TDS_CURSOR_DEALLOCATED) == 0) {
        s->tdsCursor(command, TDS_TOKEN_CURCLOSE, name, nameLength, {.options = TDS_CURCLOSE_DEALLOCATE});
        st.discardReply();
    }
    if (command->cursorNameHeld != 0 && !ownCloseFirst) {
        // A cursor of this name may live on the server (a cancel or a
        // time-out met its declaration or its close, or its close went with
        // another request whose answer this command never read): the new
        // one is declared under a new name, and an old id names nothing of
        // it.
        command->setCursorInfoToken(nullptr);
        command->makeName();
        std::memcpy(st.commandName, command->name(), sizeof st.commandName);
        name = command->name();
        nameLength = static_cast<uint32_t>(std::strlen(name));
    }
    if (!p.onDynamic && st.setServerText(sendText, sendLength) != VO_OK)
        return VO_FAIL;
    // The first fetch goes with the open when the text's columns are
    // expected plain (its last cursor on the connection, else the
    // connection's last cursor, had no long columns).
    SybCursorShapes& shapes = st.sybConnection()->cursorShapes;
    const VoStatus opened =
        st.declareAndOpen(s, name, nameLength, hasArgs, shapes.expected(shapeKey), p.onDynamic);
    if (opened == VO_OK && st.command != nullptr)
        if (const TDSToken* format = st.command->rowFormatToken())
            shapes.note(shapeKey, !tdsFormatHasTextColumns(format));
    return opened;
}

} // namespace

VoStatus SybStatement::sendStatement(BaseSqlStringW& text)
{
    SybTDSClientAPI* s = session();
    if (s == nullptr) {
        baseStmtPost(BASE_ERR_LINK_FAILURE);
        return VO_FAIL;
    }
    if (command == nullptr) {
        if (ensureCommand() != VO_OK)
            return VO_FAIL;
        command->makeName();
        std::memcpy(commandName, command->name(), sizeof commandName);
    }
    sybConnection()->noteTempTables(text.text(), text.length());
    flags2 &= ~F2_DYNAMIC_EXECUTED;
    SendPlan p;
    p.markers = text.markerCount();
    p.perSet = markersPerSet(this, text);
    p.dynamicMode = textOrigin == BASE_TEXT_PREPARE && (sybFlags & (SF_AS_TEXT | SF_RPC | SF_CURSOR)) == 0 &&
                    command->state == TDS_CMD_DYNAMIC_READY && batchSets == 0;
    p.cursor = (sybFlags & SF_CURSOR) != 0;
    // A prepared SELECT's read-only cursor is declared on its dynamic
    // statement, which the server compiled at the prepare: no execution
    // sends the text again. The dynamic statement must still stand under
    // the name the prepare gave it (the cursor's name may have changed
    // since: a cursor the server may still hold under the old one).
    p.onDynamic = p.cursor && textOrigin == BASE_TEXT_PREPARE && (sybFlags & (SF_AS_TEXT | SF_RPC)) == 0 &&
                  command->getDynamicToken() != nullptr && batchSets == 0 &&
                  options.concurrency == SQL_CONCUR_READ_ONLY && (flags & FLAG_FOR_UPDATE) == 0 &&
                  dynamicName[0] != 0;
    // Rows come inline after the format, or are fetched from the cursor.
    command->fetchMode = p.cursor ? TDS_FETCH_CURSOR : TDS_FETCH_INLINE;

    scanParamStages(*this, p);
    if ((sybFlags & SF_RPC) != 0 && (sybFlags & SF_PROC_MARKERS) == 0) {
        bool passes = (sybFlags & SF_RETURN_VALUE) != 0 ? p.markers == 0 : p.allInput;
        if (!passes) {
            basePostError(ERR_GENERAL, MSG_LITERAL_CALL_OUTPUT);
            return VO_FAIL;
        }
    }
    p.rpc = (sybFlags & (SF_RPC | SF_PROC_MARKERS)) == (SF_RPC | SF_PROC_MARKERS);
    if (sendTypedParams(*this, s, p) != VO_OK)
        return VO_FAIL;

    if (p.dynamicMode)
        return executeDynamic(*this, s);
    const bool cursor = p.cursor, rpc = p.rpc;
    const uint32_t markers = p.markers;
    // A batch text whose language text depends on its markers alone sends
    // the server text kept from its first send.
    SybBatchText* kept = batchSets > 0 && batchTexts.current != nullptr && batchTexts.current->text == &text &&
                                 p.plainMarkers && !cursor && !rpc && (sybFlags & SF_PROC_MARKERS) == 0
                             ? batchTexts.current
                             : nullptr;
    if (kept != nullptr && kept->serverText != nullptr) {
        int rc = s->tdsCommand(command, kept->serverText, kept->serverLength, TDS_TOKEN_LANGUAGE, 0, 0);
        return rc < 0 ? VO_FAIL : VO_OK;
    }
    if (!cursor && !rpc && kept == nullptr && markers != 0 && (sybFlags & SF_PROC_MARKERS) == 0) {
        // Long values written in: the text is built once in the server's
        // form and handed to the command, which sends it without a copy.
        char* built = nullptr;
        uint32_t builtLength = 0;
        if (buildServerLanguageText(text, &built, &builtLength) != VO_OK)
            return VO_FAIL;
        if (built != nullptr) {
            if (serverText != nullptr)
                serverText[0] = 0;
            serverTextLength = 0;
            return s->tdsLanguageAdopt(command, built, builtLength) < 0 ? VO_FAIL : VO_OK;
        }
    }
    const char16_t* sendText = text.text();
    uint32_t sendLength = text.length();
    if (markers != 0 && (sybFlags & SF_PROC_MARKERS) == 0 && !p.onDynamic) {
        if (buildLanguageText(text) != VO_OK)
            return VO_FAIL;
        sendText = batchTexts.rebuilt.text();
        sendLength = batchTexts.rebuilt.length();
    }
    if (!cursor)
        return sendLanguageOrRpc(*this, s, p, kept, sendText, sendLength);
    return sendCursor(*this, s, p, sendText, sendLength, SybCursorShapes::keyOf(text.text(), text.length()));
}

namespace {

// The rows per fetch of the cursor about to open and how its fetches read
// ahead; answers the rows per fetch.
int32_t readyCursorFetches(SybStatement& st, SybCursorColumns expected)
{
    auto& options = st.options;
    TDSCMDStatement* command = st.command;
    const SybConnSettings& k = st.sybConnection()->sybSettings();
    // Rows per cursor fetch: the session's ArraySize, or the application's
    // rowset when a forward-only cursor reads more rows a call, so that a
    // rowset takes one round trip and not one per ArraySize rows.
    int32_t rows = k.arraySize == 0 ? 1 : k.arraySize;
    if (options.cursorType == SQL_CURSOR_FORWARD_ONLY) {
        SQLULEN rowset = st.ard != nullptr ? st.ard->arraySize : 1;
        if (options.rowsetSize > rowset)
            rowset = options.rowsetSize;
        if (rowset > static_cast<SQLULEN>(rows))
            rows = rowset > static_cast<SQLULEN>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(rowset);
    }
    // A read-only cursor read forward asks for its next rows as soon as a
    // fetch answer is in (its block holds one answer whole); one that may be
    // updated where it stands, or read asynchronously, fetches on demand.
    command->readAheadRows = 0;
    command->growFetchRows = 0;
    command->wholeLongRows = st.streamsLongValues ? 0 : 1;
    if (options.cursorType == SQL_CURSOR_FORWARD_ONLY && options.concurrency == SQL_CONCUR_READ_ONLY &&
        options.asyncEnable != SQL_ASYNC_ENABLE_ON && options.maxRows == 0) {
        command->readAheadRows = rows;
        // Its fetch count grows as it is read on, unless a positioned
        // statement may name it (a FOR UPDATE text, a name the application
        // knows): such a cursor keeps the rows it was told.
        command->growFetchRows = (st.flags & BaseStatement::FLAG_FOR_UPDATE) == 0 && !st.cursorNameKnown ? 1 : 0;
        if (rows > command->getRowsPerBlock())
            command->rowsPerBlock = rows;
    }
    command->fetchAnswerRows = rows;
    if (expected == SybCursorColumns::LONG && command->wholeLongRows != 0) {
        // Its rows hold long values, read whole a row at a time: the cursor
        // is told one row a fetch from the start.
        command->readAheadRows = 0;
        command->rowsPerBlock = 1;
        command->fetchAnswerRows = 1;
        return 1;
    }
    return rows;
}

// An attention went out on the session and its acknowledgement is still to
// be read.
bool attentionAwaited(SybTDSClientAPI* s)
{
    VoLockGuard guard(s->timeoutLock);
    return s->attentionPending != 0;
}

// That attention was the query time-out's (not yet reported).
bool timeOutExpired(SybTDSClientAPI* s)
{
    VoLockGuard guard(s->timeoutLock);
    return s->timedOut != 0;
}

// A cancel (or the time-out, whose error the reading posted) cut the open's
// request: the server may have declared the cursor before it met the
// attention, its answer lost with the reply. The statement lets go of it:
// the session deallocates it ahead of its next request (quietly, where the
// server never declared it), and the next declaration takes a new name, so
// that it never meets that cursor. Answers VO_FAIL.
VoStatus cutOpenFailed(SybStatement& st, SybTDSClientAPI* s, const char* name, bool cancelled)
{
    TDSCMDStatement* command = st.command;
    if (cancelled)
        baseStmtPost(BASE_ERR_CANCELLED);
    // A declaration withheld before it went (the cancel came first) left
    // nothing on the server to deallocate.
    if (command->requestWithheld == 0)
        s->noteOrphanCursor(name);
    command->setCursorInfoToken(nullptr);
    command->makeName();
    std::memcpy(st.commandName, command->name(), sizeof st.commandName);
    return VO_FAIL;
}

// The open (or its first fetch) failed with rc: a cancel's diagnostic and a
// new name, or the cursor closed and the command dropped unless the server
// refused the cursor. Answers VO_FAIL.
VoStatus cursorOpenFailed(SybStatement& st, SybTDSClientAPI* s, const char* name, uint32_t nameLength, int rc)
{
    TDSCMDStatement* command = st.command;
    VoError* last = lastThreadError();
    // The time-out ends the call even where the attention's acknowledgement
    // came after the whole answer: no close goes after its deadline.
    if (rc == TDS_CANCELLED || (command->doneStatus & TDS_DONE_ATTN) != 0 ||
        (last != nullptr && last->sqlStateId() == VO_ERR_TIMED_OUT))
        return cutOpenFailed(st, s, name, rc == TDS_CANCELLED);
    bool refused = last != nullptr && cursorRefused(last->nativeCode());
    if ((command->getCursorStatus() & (TDS_CURSOR_OPEN | TDS_CURSOR_CLOSED)) != 0)
        s->tdsCursor(command, TDS_TOKEN_CURCLOSE, name, nameLength, {.options = TDS_CURCLOSE_DEALLOCATE});
    if (!refused) {
        st.deleteCommand();
    }
    return VO_FAIL;
}

} // namespace

// Declares the statement's cursor (on its server text, or on its dynamic
// statement), sets its rows per fetch and opens it, in one request; with
// plain columns expected its first fetch goes in the same request.
VoStatus SybStatement::declareAndOpen(SybTDSClientAPI* s, const char* name, uint32_t nameLength, bool hasArgs,
                                      SybCursorColumns expected, bool onDynamic)
{
    uint8_t declareOptions = options.concurrency == SQL_CONCUR_READ_ONLY ? TDS_CURDECLARE_READ_ONLY : 0;
    const char* declared = serverText;
    uint32_t declaredLength = serverTextLength;
    if (onDynamic) {
        declareOptions |= TDS_CURDECLARE_ON_DYNAMIC;
        declared = dynamicName;
        declaredLength = static_cast<uint32_t>(std::strlen(dynamicName));
    }
    int rc = s->tdsCursor(command, TDS_TOKEN_CURDECLARE, name, nameLength,
                          {.statement = declared,
                           .statementLength = declaredLength,
                           .hasArgs = hasArgs,
                           .options = declareOptions,
                           .queueOnly = true});
    if (rc < 0)
        return VO_FAIL;
    const int32_t rows = readyCursorFetches(*this, expected);
    if (rows > 1) {
        rc = s->tdsCursorInfo(command, name, nameLength,
                              {.infoCommand = TDS_CURINFO_SET_ROWS,
                               .status = TDS_CURINFO_ROW_COUNT,
                               .rowCount = rows,
                               .queueOnly = true});
        if (rc < 0)
            return VO_FAIL;
    }
    // A cursor read forward whose columns are expected plain sends its
    // first fetch with the open: a one-row answer takes one round trip.
    const bool fetchWithOpen = expected == SybCursorColumns::PLAIN && command->readAheadRows > 0;
    rc = s->tdsCursor(command, TDS_TOKEN_CUROPEN, name, nameLength, {.hasArgs = hasArgs, .queueOnly = fetchWithOpen});
    if (fetchWithOpen && rc >= 0)
        rc = s->tdsCursorFetch(command, name, nameLength, {.fetchType = TDS_FETCH_NEXT});
    if (rc < 0)
        return cursorOpenFailed(*this, s, name, nameLength, rc);
    TDSToken* format = command->rowFormatToken();
    const bool plain = format != nullptr && !tdsFormatHasTextColumns(format);
    if (fetchWithOpen && plain && command->currentToken == TDS_TOKEN_ROW) {
        // The first fetch's rows are read into the block now, as that fetch
        // would read them, so that no answer waits on the wire for another
        // statement's request to cut; the application's first fetch takes
        // the first of them.
        const int fetched = s->tdsFetch(command, 0, 0);
        if (fetched == TDS_CANCELLED || (fetched < 0 && (command->doneStatus & TDS_DONE_ATTN) != 0))
            return cutOpenFailed(*this, s, name, fetched == TDS_CANCELLED);
        if (fetched < 0) {
            deleteCommand();
            return VO_FAIL;
        }
        if (command->replyEnded == 0 && attentionAwaited(s)) {
            // The time-out or a cancel cut the answer among its rows: the
            // open fails as the cut request it is (the rows read so far are
            // no cursor's whole answer), its cursor let go as above.
            const bool expired = timeOutExpired(s);
            discardReply();
            return cutOpenFailed(*this, s, name, !expired);
        }
        command->heldFetchResult = fetched;
    } else if (fetchWithOpen && rc == TDS_END && command->replyEnded != 0 && format != nullptr &&
               (command->currentToken == TDS_TOKEN_ROWFMT || command->currentToken == TDS_TOKEN_ROWFMT2) &&
               (command->doneStatus & (TDS_DONE_ERROR | TDS_DONE_ATTN)) == 0 &&
               (command->getCursorStatus() & TDS_CURSOR_OPEN) != 0) {
        // The first fetch's answer brought no row: the cursor's rows have
        // ended, and the application's first fetch says so without a
        // request of its own.
        command->heldFetchResult = TDS_END;
    }
    if (fetchWithOpen && !plain && rows > 1 && command->wholeLongRows != 0) {
        // Its rows hold long values after all, read a row at a time: the
        // answer of several such rows cannot wait on the wire. This cursor
        // is closed (its request drops the rest of the reply) and the
        // statement's cursor opened again with its fetch on demand.
        rc = s->tdsCursor(command, TDS_TOKEN_CURCLOSE, name, nameLength, {.options = TDS_CURCLOSE_DEALLOCATE});
        command->setCursorInfoToken(nullptr);
        if (rc == TDS_CANCELLED) {
            baseStmtPost(BASE_ERR_CANCELLED);
            command->makeName();
            std::memcpy(commandName, command->name(), sizeof commandName);
            return VO_FAIL;
        }
        if (rc < 0)
            return VO_FAIL;
        // The open goes again with the parameter values it sent, which the
        // sending emptied from the command's token.
        if (hasArgs && command->paramsToken() != nullptr)
            if (TDSDataToken* values = command->paramsToken()->asDataToken())
                values->restoreSentValues();
        return declareAndOpen(s, name, nameLength, hasArgs, SybCursorColumns::LONG, onDynamic);
    }
    if (rows > 1 && fetchRowAtATime(s, name, nameLength) != VO_OK)
        return VO_FAIL;
    lastResult = rc;
    return VO_OK;
}

// A cursor whose rows hold text or image columns is read a row at a time:
// its block holds one row, so a fetch answer of several rows would leave the
// rest on the wire between fetches, where another statement's request cuts
// it. The open cursor is told one row a fetch; what the open answered (its
// row format, the state the first fetch starts from) stays as it was.
VoStatus SybStatement::fetchRowAtATime(SybTDSClientAPI* s, const char* name, uint32_t nameLength)
{
    TDSToken* format = command->rowFormatToken();
    if (format == nullptr || command->wholeLongRows == 0 || !tdsFormatHasTextColumns(format))
        return VO_OK;
    const uint8_t currentToken = command->currentToken;
    const uint8_t lastResultToken = command->lastResultToken;
    const int32_t formatChanged = command->formatChanged;
    const int32_t lastResultCode = command->lastResultCode;
    const int rc = s->tdsCursorInfo(
        command, name, nameLength,
        {.infoCommand = TDS_CURINFO_SET_ROWS, .status = TDS_CURINFO_ROW_COUNT, .rowCount = 1});
    if (rc == TDS_CANCELLED) {
        baseStmtPost(BASE_ERR_CANCELLED);
        return VO_FAIL;
    }
    if (rc < 0)
        return VO_FAIL;
    discardReply();
    command->currentToken = currentToken;
    command->lastResultToken = lastResultToken;
    command->formatChanged = formatChanged;
    command->lastResultCode = lastResultCode;
    command->readAheadRows = 0;
    command->rowsPerBlock = 1;
    command->fetchAnswerRows = 1;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// The execute hook

namespace {

// Messages graded after the first results: with a row pending or output
// values arrived they are warnings; an RPC that ended promotes server
// errors above 17000.
void gradeMessages(SybStatement* s, bool rpc)
{
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr || list->count() == 0)
        return;
    SybTDSClientAPI* session = s->session();
    bool dead = session != nullptr && (session->state & TDS_STATE_DEAD) != 0;
    if (s->lastResult == TDS_ROW || s->outputValues != 0) {
        if (dead || (s->sybConnection()->sybSettings().sybaseWorkArounds & SYB_SWA_KEEP_MESSAGE_SEVERITY) != 0)
            return;
        for (uint32_t i = 0; i < list->count(); ++i)
            list->element(i)->demoteToWarning();
        return;
    }
    if (rpc && s->lastResult == TDS_END) {
        for (uint32_t i = 0; i < list->count(); ++i) {
            VoError* e = list->element(i);
            if (e->nativeCode() > 17000)
                e->promoteToError();
        }
    }
}

// The statuses of the batched sets from..to-1 (positions among the sets
// that are not ignored).
void setParamStatuses(SybStatement* s, SQLULEN from, SQLULEN to, SQLUSMALLINT value)
{
    if (s->ipd == nullptr || s->apd == nullptr)
        return;
    SQLUSMALLINT* statuses = s->ipd->arrayStatusPtr;
    if (statuses == nullptr)
        return;
    if (to > s->liveSets.size())
        to = s->liveSets.size();
    for (SQLULEN i = from; i < to; ++i)
        if (s->liveSets[i] < s->apd->arraySize)
            statuses[s->liveSets[i]] = value;
}

void setParamStatus(SybStatement* s, SQLULEN position, SQLUSMALLINT value)
{
    setParamStatuses(s, position, position + 1, value);
}

// Notes the DONEs of the command's reply while it lives.
class NotedDones {
public:
    NotedDones(TDSCMDStatement* command, TDSDoneNotes* notes) : m_command(command)
    {
        if (m_command != nullptr)
            m_command->doneNotes = notes;
    }
    ~NotedDones()
    {
        if (m_command != nullptr)
            m_command->doneNotes = nullptr;
    }
    NotedDones(const NotedDones&) = delete;
    NotedDones& operator=(const NotedDones&) = delete;

private:
    TDSCMDStatement* m_command;
};

// What the reply to one batch said of its sets.
struct BatchOutcome {
    uint32_t stored = 0;   // sets that succeeded
    bool failed = false;   // a set failed, or its outcome is unknown
    bool complete = true;  // every statement was answered: the next batch may go
    bool cut = false;      // the reply was cut (link, cancel, time-out): the call fails
    // A set's failure made the server roll the transaction back: the sets
    // held in it before (those of earlier batches too) were undone.
    bool transactionEnded = false;
    uint32_t undoneSets = 0;
    int64_t undoneRows = 0;
};

// The stored sets of an execution whose work is held in the transaction
// still open: from the first of them (a position among the sets that are
// not ignored), how many, and their counted rows.
struct HeldWork {
    bool any = false;
    SQLULEN from = 0;
    uint32_t sets = 0;
    int64_t rows = 0;
};

// The sets from..to-1 that the statuses call stored become errors: the
// server undid their work.
void undoStoredStatuses(SybStatement* s, SQLULEN from, SQLULEN to)
{
    if (s->ipd == nullptr || s->apd == nullptr || s->ipd->arrayStatusPtr == nullptr)
        return;
    SQLUSMALLINT* statuses = s->ipd->arrayStatusPtr;
    if (to > s->liveSets.size())
        to = s->liveSets.size();
    for (SQLULEN i = from; i < to; ++i) {
        const uint32_t set = s->liveSets[i];
        if (set < s->apd->arraySize &&
            (statuses[set] == SQL_PARAM_SUCCESS || statuses[set] == SQL_PARAM_SUCCESS_WITH_INFO))
            statuses[set] = SQL_PARAM_ERROR;
    }
}

// One batch's reply as its grading reads it: the completions noted, the
// messages of the batch (firstMessage to lastMessage) and the position of
// its first set among the sets that are not ignored.
struct BatchReply {
    SybStatement* s;
    const TDSDoneNotes& notes;
    uint32_t sets;
    VoErrorList* list;
    uint32_t firstMessage;
    uint32_t lastMessage;
    SQLULEN base;
    uint32_t noted;  // completions whose notes were kept
    bool whole;      // the server ended the reply
    // The row of the batch's statement'th set, for its messages.
    int32_t rowOf(uint32_t statement) const
    {
        const SQLULEN at = base + statement;
        return at < s->liveSets.size() ? static_cast<int32_t>(s->liveSets[at]) + 1 : SQL_ROW_NUMBER_UNKNOWN;
    }
};

// A message of the batch says its reply was cut: a cancel, the link lost,
// a time-out.
bool batchCancelled(VoErrorList* list, uint32_t firstMessage, uint32_t lastMessage)
{
    bool cancelled = false;
    for (uint32_t m = firstMessage; m < lastMessage && !cancelled; ++m) {
        const uint16_t index = list->element(m)->sqlStateId();
        cancelled = !list->element(m)->isWarning() &&
                    (index == BASE_ERR_CANCELLED || index == BASE_ERR_LINK_FAILURE || index == VO_ERR_TIMED_OUT);
    }
    return cancelled;
}

// More completions than statements: they cannot be told apart, so every
// set shares the batch's outcome and no message has a row.
BatchOutcome gradeUntoldSets(const BatchReply& r)
{
    BatchOutcome o;
    bool anyError = false;
    for (uint32_t m = r.firstMessage; m < r.lastMessage; ++m) {
        r.list->element(m)->setRow(SQL_ROW_NUMBER_UNKNOWN);
        anyError = anyError || !r.list->element(m)->isWarning();
    }
    for (uint32_t i = 0; i < r.noted; ++i)
        anyError = anyError || (r.notes.notes[i].status & TDS_DONE_ERROR) != 0;
    for (uint32_t i = 0; i < r.sets; ++i)
        setParamStatus(r.s, r.base + i, anyError ? SQL_PARAM_DIAG_UNAVAILABLE : SQL_PARAM_SUCCESS);
    o.stored = anyError ? 0 : r.sets;
    o.failed = anyError;
    o.cut = anyError || !r.whole;
    o.complete = !o.cut;
    return o;
}

// The sets 0..answered-1, each from its statement's completion and the
// messages read before it, into o and the work held in the transaction;
// from moves past the messages given a row.
void gradeAnsweredSets(const BatchReply& r, uint32_t answered, uint32_t& from, HeldWork& held, BatchOutcome& o)
{
    // In manual-commit mode (or a distributed transaction) every set's work
    // is held in the transaction; otherwise a completion says whether a
    // transaction is still open after its statement.
    const BaseConnection* connection = r.s->connection;
    const bool manual = connection != nullptr && (connection->autocommit == 0 || baseDtcEnlisted(connection));
    VoErrorList* list = r.list;
    const SQLULEN base = r.base;
    for (uint32_t i = 0; i < answered; ++i) {
        const TDSDoneNote& note = r.notes.notes[i];
        uint32_t to = note.messages < r.lastMessage ? note.messages : r.lastMessage;
        bool error = (note.status & TDS_DONE_ERROR) != 0;
        bool warning = false;
        for (uint32_t m = from; m < to; ++m) {
            VoError* e = list->element(m);
            e->setRow(r.rowOf(i));
            error = error || !e->isWarning();
            warning = warning || e->isWarning();
        }
        const bool ended = error && (note.transactionEnded || deadlockVictimAmong(list, from, to));
        if (to > from)
            from = to;
        setParamStatus(r.s, base + i,
                       error ? SQL_PARAM_ERROR : (warning ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS));
        o.failed = o.failed || error;
        const bool inTransaction = manual || (note.status & TDS_DONE_INXACT) != 0;
        if (!error) {
            ++o.stored;
            if (inTransaction) {
                if (!held.any) {
                    held.any = true;
                    held.from = base + i;
                    held.sets = 0;
                    held.rows = 0;
                }
                ++held.sets;
                if (note.count > 0)
                    held.rows += note.count;
            } else {
                held.any = false;  // committed on its own, with what came before
            }
            continue;
        }
        if (ended && (held.any || manual)) {
            // The server rolled the transaction back at this set: the sets
            // held in it are undone, and no later batch may run outside the
            // transaction the application began. (The server ends the batch
            // there; a statement it answered after is graded as it ran.)
            if (held.any) {
                undoStoredStatuses(r.s, held.from, base + i);
                o.undoneSets += held.sets;
                o.undoneRows += held.rows;
                held.any = false;
            }
            o.transactionEnded = true;
            o.complete = false;
            continue;
        }
        if (!inTransaction)
            held.any = false;
    }
}

// The statuses of one batch's sets, from the completion of each statement
// and the messages read before it; each message gets the row of its set.
// A reply the server ended before the last statement leaves the sets
// after it unused (they never ran); a reply cut short leaves their outcome
// unknown.
BatchOutcome gradeBatch(SybStatement* s, const TDSDoneNotes& notes, uint32_t sets, uint32_t firstMessage,
                        VoStatus read, HeldWork& held)
{
    VoErrorList* list = VoErrorList::current();
    const uint32_t lastMessage = list != nullptr ? list->count() : firstMessage;
    SybTDSClientAPI* session = s->session();
    const bool lost = session == nullptr || (session->state & TDS_STATE_DEAD) != 0;
    const bool cancelled = batchCancelled(list, firstMessage, lastMessage);
    const uint32_t noted = notes.count < notes.capacity ? notes.count : notes.capacity;
    // The server ended the reply: its last completion says no more follows.
    const bool whole = read == VO_OK && !lost && !cancelled && noted != 0 &&
                       (notes.notes[noted - 1].status & TDS_DONE_MORE) == 0 &&
                       s->command != nullptr && s->command->replyEnded != 0;
    const BatchReply r{s, notes, sets, list, firstMessage, lastMessage, static_cast<SQLULEN>(s->doneSets), noted,
                       whole};
    // More completions than statements: they cannot be told apart (a
    // trailing empty completion aside).
    const bool extraFinal = notes.count == sets + 1 && noted == sets + 1 &&
                            (notes.notes[sets].status & (TDS_DONE_ERROR | TDS_DONE_COUNT)) == 0;
    if (notes.count > sets && !extraFinal)
        return gradeUntoldSets(r);
    BatchOutcome o;
    uint32_t from = firstMessage;
    const uint32_t answered = noted < sets ? noted : sets;
    gradeAnsweredSets(r, answered, from, held, o);
    // Messages after the last completion read: those of the statement the
    // reply stopped in, when one was running, else of none known.
    const int32_t trailingRow = !whole && answered < sets ? r.rowOf(answered) : SQL_ROW_NUMBER_UNKNOWN;
    for (uint32_t m = from; m < lastMessage; ++m)
        list->element(m)->setRow(trailingRow);
    if (answered == sets)
        return o;
    o.complete = false;
    o.cut = !whole;
    for (uint32_t i = answered; i < sets; ++i)
        setParamStatus(s, r.base + i, whole ? SQL_PARAM_UNUSED : SQL_PARAM_DIAG_UNAVAILABLE);
    o.failed = true;
    return o;
}

// The statement text the prepare left; own holds a text of its own only
// when the prepare left no parsed copy. Null on failure.
BaseSqlStringW* textToExecute(SybStatement& s, std::optional<BaseSqlStringW>& own)
{
    SybConnection* c = s.sybConnection();
    BaseSqlStringW* current = s.parsedText;
    if (current == nullptr) {
        const char16_t* t = s.sqlText.length() != 0 ? s.sqlText.text()
                                                    : (s.savedSqlText != nullptr ? s.savedSqlText : u"");
        uint32_t n = s.sqlText.length() != 0 ? s.sqlText.length() : std::char_traits<char16_t>::length(t);
        BaseSqlStringW view(t, static_cast<int32_t>(n));
        own.emplace();
        if (own->copyFrom(view) != VO_OK)
            return nullptr;
        own->setQuoteChars(c->escapeQuoteChars[0], c->escapeQuoteChars[1], c->escapeQuoteChars[2]);
        own->classifyStatement();
        if (own->scanClauses(BASE_SCAN_MARKERS, nullptr) != VO_OK)
            return nullptr;
        current = &*own;
    }
    return current;
}

// Direct execution of a text without its form chosen yet.
VoStatus chooseExecuteForm(SybStatement& s, BaseSqlStringW& current)
{
    if ((s.sybFlags & (SybStatement::SF_AS_TEXT | SybStatement::SF_CURSOR)) != 0 || s.command != nullptr)
        return VO_OK;
    uint32_t keep = s.sybFlags & SybStatement::SF_RETURN_VALUE;
    VoStatus prepared = s.driverPrepareW(current);
    s.sybFlags |= keep;
    if (prepared != VO_OK) {
        if (current.classifyStatement() == BASE_SQL_OTHER)
            s.sybFlags |= SybStatement::SF_PROC_MARKERS | SybStatement::SF_RPC;
        s.sybFlags |= SybStatement::SF_AS_TEXT;
        if (VoErrorList* list = VoErrorList::current())
            list->clear();
        if (s.discardReply() != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

// One statement (no parameter array to batch): sent, sent once more
// without a cursor when the server refuses one, and read to its first
// results.
VoStatus executeSingle(SybStatement& s, BaseSqlStringW* current, int retry)
{
    const SybConnSettings& k = s.sybConnection()->sybSettings();
    s.batchSets = 0;
    s.doneSets = 0;
    s.batchCounts = 0;
    BaseSqlStringW* sendText = current;
    std::optional<BaseSqlStringW> describe;
    if ((s.flags & SybStatement::FLAG_DESCRIBED) == 0 && k.optimizePrepare == 3 && s.describeText != nullptr &&
        !s.runningCatalog()) {
        BaseSqlStringW view(s.describeText, SQL_NTS);
        view.setQuoteChars(current->quoteChars[0], current->quoteChars[1], current->quoteChars[2]);
        describe.emplace();
        if (describe->copyFrom(view) == VO_OK && describe->classifyStatement() == BASE_SQL_SELECT &&
            describe->scanClauses(BASE_SCAN_MARKERS, nullptr) == VO_OK)
            sendText = &*describe;
    }
    s.lastResult = 0;
    VoErrorList* list = VoErrorList::current();
    uint32_t before = list != nullptr ? list->count() : 0;
    bool wasCursor = (s.sybFlags & SybStatement::SF_CURSOR) != 0;
    // What the reply says of the transaction, for the walk of several
    // sets: the work is held in an open transaction, or the statement
    // failed and the server rolled back the transaction open before it.
    SybTDSClientAPI* wire = s.session();
    const uint32_t endedBefore = wire != nullptr ? wire->transactionsEnded : 0;
    auto noteTransaction = [&](VoStatus st) {
        if (wire != nullptr && wire->serverTransactionOpen != 0)
            s.execFlags |= SybStatement::EXEC_HELD_IN_TRANSACTION;
        if ((wire != nullptr && wire->transactionsEnded != endedBefore) ||
            deadlockVictimAmong(list, before, list != nullptr ? list->count() : 0))
            s.execFlags |= SybStatement::EXEC_TRANSACTION_ENDED;
        return st;
    };
    if (s.sendStatement(*sendText) != VO_OK) {
        bool refused = false;
        for (uint32_t i = before; list != nullptr && i < list->count() && !refused; ++i)
            refused = cursorRefused(list->element(i)->nativeCode());
        if (retry == 0 && wasCursor && refused) {
            // The server refused the cursor: what it said about the
            // attempt goes, and the statement is sent once more without
            // a cursor.
            s.sybFlags &= ~SybStatement::SF_CURSOR;
            if (s.command != nullptr) {
                s.discardReply();
                s.deleteCommand();
            }
            while (list->count() > before) {
                VoError* e = list->takeLast();
                if (e != nullptr && !e->isStatic())
                    delete e;
            }
            return s.executeOnce(1);
        }
        return noteTransaction(VO_FAIL);
    }
    uint16_t noResult = 0;
    bool rpc = (s.sybFlags & SybStatement::SF_RPC) != 0;
    if ((s.sybFlags & SybStatement::SF_CURSOR) != 0) {
        if (s.command->rowFormatToken() != nullptr && s.describeColumns() != VO_OK)
            return VO_FAIL;
    } else if ((s.flags2 & F2_DYNAMIC_EXECUTED) != 0) {
        s.affectedRows = 0;
        if (s.readResults(&noResult, 1, SybStatement::READ_AFTER_EXECUTE) != VO_OK)
            return noteTransaction(VO_FAIL);
        gradeMessages(&s, rpc);
    } else {
        int rc = s.session()->sendCommand(s.command);
        if (rc == TDS_CANCELLED) {
            baseStmtPost(BASE_ERR_CANCELLED);
            return VO_FAIL;
        }
        if (rc < 0)
            return VO_FAIL;
        // (SYBS-A) Asynchronous: the reply is read when the call resumes.
        if (s.asyncSent() != 0)
            return VO_OK;
        s.affectedRows = rpc ? -1 : 0;
        if (s.readResults(&noResult, 0, SybStatement::READ_AFTER_EXECUTE) != VO_OK)
            return noteTransaction(VO_FAIL);
        gradeMessages(&s, rpc);
    }
    noteTransaction(VO_OK);
    if ((s.flags & SybStatement::FLAG_DESCRIBED) == 0 || s.resultColumnCount == 0) {
        if (s.settings.skipDmlInBatches == 1 || (s.settings.skipDmlInBatches == 2 && s.affectedRows < 1)) {
            uint16_t noMore = 0;
            s.driverMoreResults(&noMore);
            if (s.affectedRows == 0)
                s.rowsAffected = -1;
        }
    }
    return errorsQueued() ? VO_FAIL : VO_OK;
}

// What the batches of one execution share as they go.
struct BatchRun {
    explicit BatchRun(BaseSqlStringW& text) : current(text) {}
    BaseSqlStringW& current;
    SQLULEN liveCount = 0;
    uint32_t setsPerBatch = 1;
    uint32_t builtFor = 0;
    VoStringW batch;
    VoStatus result = VO_OK;
    bool sendFailed = false;
    uint64_t storedSets = 0;
    bool failedAny = false;
    bool rolledBack = false;
    HeldWork held;
};

// Notes in liveSets the sets neither ignored nor refused by the walk;
// answers their count.
SQLULEN collectLiveSets(SybStatement& s, SQLULEN arraySize)
{
    const SQLUSMALLINT* operations = s.apd->arrayStatusPtr;
    s.liveSets.clear();
    for (SQLULEN i = 0; i < arraySize; ++i)
        if ((operations == nullptr || operations[i] != SQL_PARAM_IGNORE) &&
            (i >= s.refusedParamSets.size() || s.refusedParamSets[i] == 0))
            s.liveSets.push_back(static_cast<uint32_t>(i));
    return s.liveSets.size();
}

// As many copies of the statement per text as the limit of parameters
// per command allows.
uint32_t setsPerBatchText(SybStatement& s, const BaseSqlStringW& current, SQLULEN liveCount)
{
    SybConnection* c = s.sybConnection();
    uint32_t perSet = current.markerCount();
    int32_t limit = s.settings.maxParamsInBatches != 0
                        ? s.settings.maxParamsInBatches
                        : (c->serverVersion != 0 && c->serverVersion < 1250 ? 255 : 2048);
    uint32_t setsPerBatch = static_cast<uint32_t>(liveCount);
    if (perSet != 0 && perSet * liveCount >= static_cast<SQLULEN>(limit))
        setsPerBatch = static_cast<uint32_t>(limit) / perSet;
    if (setsPerBatch == 0)
        setsPerBatch = 1;
    return setsPerBatch;
}

// The batch texts of an earlier execution are kept while the
// statement's text is the same.
VoStatus keepBatchTexts(SybStatement& s, const BaseSqlStringW& current)
{
    SybBatchTexts& batchTexts = s.batchTexts;
    bool sameText = batchTexts.singleKept && batchTexts.singleText.length() == current.length() &&
                    std::memcmp(batchTexts.singleText.text(), current.text(),
                                sizeof(char16_t) * current.length()) == 0;
    if (!sameText) {
        batchTexts.clear();
        if (batchTexts.singleText.assign(current.text(), current.length()) != VO_OK)
            return VO_FAIL;
        batchTexts.singleKept = true;
    }
    return VO_OK;
}

// Builds bt as the text of sets copies of the statement.
VoStatus buildBatchText(BatchRun& run, SybBatchText& bt, const VoStringW& one, uint32_t sets)
{
    VoStringW& batch = run.batch;
    bt.clear();
    batch.setLength(0);
    if (batch.ensureCapacity((one.length() + 1) * sets + 1) != VO_OK)
        return VO_FAIL;
    // The copies are joined by a blank, or by a line end when the
    // text may end in a line comment, which would swallow the copy
    // after it.
    const char16_t joint = endsInLineComment(one.text(), one.length()) ? u'\n' : u' ';
    for (uint32_t i = 0; i < sets; ++i) {
        if (i != 0)
            batch.append(joint);
        batch.append(one.text(), one.length());
    }
    batch.terminated();
    auto* text = new BaseSqlStringW;
    if (text == nullptr) {
        basePostStdError(ERR_NO_MEMORY);
        return VO_FAIL;
    }
    BaseSqlStringW view(batch.text(), static_cast<int32_t>(batch.length()));
    if (text->copyFrom(view) != VO_OK) {
        delete text;
        return VO_FAIL;
    }
    // Read with the statement's own quotes (bracketed names too).
    const BaseSqlStringW& current = run.current;
    text->setQuoteChars(current.quoteChars[0], current.quoteChars[1], current.quoteChars[2]);
    text->classifyStatement();
    text->clearMarkers();
    if (text->scanClauses(BASE_SCAN_MARKERS, nullptr) != VO_OK) {
        delete text;
        return VO_FAIL;
    }
    bt.text = text;
    bt.sets = sets;
    return VO_OK;
}

// A new shape of batch: the command starts over under a new name.
void restartBatchCommand(SybStatement& s)
{
    auto* command = s.command;
    if (command == nullptr)
        return;
    // The parameter format outlives the new start: a batch of
    // fewer or more copies keeps the columns it shares.
    TDSToken* format = command->paramFormatToken();
    if (format != nullptr)
        format->addRef();
    command->reset();
    if (format != nullptr && command->paramFormatToken() == nullptr)
        command->setParamFormatToken(format);
    else if (format != nullptr)
        format->release();
    command->makeName();
    std::memcpy(s.commandName, command->name(), sizeof s.commandName);
}

// Sends one batch text and its command; false (the run failed) when
// either could not go.
bool sendBatch(SybStatement& s, BatchRun& run, SybBatchText& bt)
{
    if (s.sendStatement(*bt.text) != VO_OK) {
        run.result = VO_FAIL;
        run.sendFailed = true;
        return false;
    }
    int rc = s.session()->sendCommand(s.command);
    if (rc == TDS_CANCELLED) {
        baseStmtPost(BASE_ERR_CANCELLED);
        run.result = VO_FAIL;
        run.sendFailed = true;
        return false;
    }
    if (rc < 0) {
        run.result = VO_FAIL;
        run.sendFailed = true;
        return false;
    }
    return true;
}

// Reads the reply to one batch of sets copies, counts its rows and
// grades its sets; false when the next batch may not go.
bool readBatchReply(SybStatement& s, BatchRun& run, uint32_t sets)
{
    // Each statement of the batch ends with a DONE of its own: the
    // completions are noted with the messages read before each.
    // (Room for one more: a trailing empty completion is seen.)
    if (s.batchDones.size() < static_cast<std::size_t>(sets) + 1)
        s.batchDones.resize(static_cast<std::size_t>(sets) + 1);
    TDSDoneNotes notes;
    notes.notes = s.batchDones.data();
    notes.capacity = sets + 1;
    VoErrorList* list = VoErrorList::current();
    const uint32_t firstMessage = list != nullptr ? list->count() : 0;
    VoStatus read = VO_OK;
    const int64_t rowsBefore = s.affectedRows;
    {
        NotedDones noting(s.command, &notes);
        uint16_t noResult = 0;
        read = s.readResults(&noResult, 0, SybStatement::READ_AFTER_EXECUTE);
        s.discardReply();
    }
    // The rows of the batch are the counts of its statements' own
    // completions (a completion read behind a message is counted too).
    int64_t counted = 0;
    bool anyCount = false;
    const uint32_t noted = notes.count < sets ? notes.count : sets;
    for (uint32_t i = 0; i < noted; ++i) {
        if (s.batchDones[i].count >= 0) {
            counted += s.batchDones[i].count;
            anyCount = true;
        }
    }
    if (anyCount)
        s.affectedRows = (rowsBefore > 0 ? rowsBefore : 0) + counted;
    const BatchOutcome outcome = gradeBatch(&s, notes, sets, firstMessage, read, run.held);
    run.storedSets += outcome.stored;
    run.storedSets -= outcome.undoneSets <= run.storedSets ? outcome.undoneSets : run.storedSets;
    run.failedAny = run.failedAny || outcome.failed;
    if (outcome.transactionEnded) {
        // The rows the rollback took away are not counted.
        run.rolledBack = true;
        if (s.affectedRows > 0)
            s.affectedRows = s.affectedRows > outcome.undoneRows ? s.affectedRows - outcome.undoneRows : 0;
    }
    s.doneSets += static_cast<int32_t>(sets);
    if (outcome.cut)
        run.result = VO_FAIL;
    return outcome.complete;
}

// The statuses and outcome of the call once the batches are done.
VoStatus endBatches(SybStatement& s, BatchRun& run, uint32_t firstBatchMessage)
{
    // A batch that could not be sent failed as a whole; the sets of batches
    // never sent are unused. The row count is what the server reported for
    // the statements that ran.
    SQLULEN unsent = static_cast<SQLULEN>(s.doneSets);
    if (run.result != VO_OK && run.sendFailed) {
        setParamStatuses(&s, unsent, unsent + static_cast<SQLULEN>(s.batchSets), SQL_PARAM_ERROR);
        unsent += static_cast<SQLULEN>(s.batchSets);
    }
    setParamStatuses(&s, unsent, run.liveCount, SQL_PARAM_UNUSED);
    s.markNoColumns();
    s.batchCounts = 0;
    s.batchSets = 0;
    s.doneSets = 0;
    s.batchTexts.current = nullptr;
    // Some sets stored and some refused: the call succeeds with the
    // refusals as its diagnostics (each with the row of its set), and the
    // statuses say which sets they were.
    if (run.result != VO_OK)
        return VO_FAIL;
    if (run.failedAny) {
        if (run.storedSets == 0) {
            if (run.rolledBack)
                s.affectedRows = 0;
            return VO_FAIL;
        }
        VoErrorList* list = VoErrorList::current();
        for (uint32_t i = firstBatchMessage; list != nullptr && i < list->count(); ++i)
            list->element(i)->demoteToWarning();
        return VO_OK;
    }
    return errorsQueued() ? VO_FAIL : VO_OK;
}

// A parameter array of INSERT, UPDATE or DELETE as batches of several
// statements in one text.
VoStatus executeBatches(SybStatement& s, BaseSqlStringW& current, SQLULEN arraySize)
{
    // Batches carry the sets that are neither ignored nor refused by the
    // walk: as many copies of the statement per text as the limit of
    // parameters per command allows; the last text holds the rest.
    BatchRun run(current);
    run.liveCount = collectLiveSets(s, arraySize);
    if (run.liveCount == 0)
        return VO_OK;
    run.setsPerBatch = setsPerBatchText(s, current, run.liveCount);
    if (keepBatchTexts(s, current) != VO_OK)
        return VO_FAIL;
    s.affectedRows = 0;
    s.batchCounts = 1;
    s.doneSets = 0;
    const VoErrorList* messages = VoErrorList::current();
    const uint32_t firstBatchMessage = messages != nullptr ? messages->count() : 0;
    // A batch text is a statement text of its own; the prepared form of the
    // single statement does not apply to it.
    uint32_t savedFlags = s.sybFlags;
    s.sybFlags = (s.sybFlags & ~(SybStatement::SF_CURSOR | SybStatement::SF_RPC | SybStatement::SF_PROC_MARKERS)) |
                 SybStatement::SF_AS_TEXT;
    while (static_cast<SQLULEN>(s.doneSets) < run.liveCount) {
        uint32_t left = static_cast<uint32_t>(run.liveCount) - static_cast<uint32_t>(s.doneSets);
        uint32_t sets = left < run.setsPerBatch ? left : run.setsPerBatch;
        SybBatchText& bt = sets == run.setsPerBatch ? s.batchTexts.full : s.batchTexts.rest;
        if ((bt.text == nullptr || bt.sets != sets) &&
            buildBatchText(run, bt, s.batchTexts.singleText, sets) != VO_OK) {
            run.result = VO_FAIL;
            break;
        }
        s.batchTexts.current = &bt;
        if (sets != run.builtFor) {
            run.builtFor = sets;
            restartBatchCommand(s);
        }
        s.batchSets = static_cast<int32_t>(sets);
        if (s.command != nullptr && s.command->replyEnded == 0 && s.command->lastResultCode != 0)
            s.discardReply();
        if (!sendBatch(s, run, bt))
            break;
        if (!readBatchReply(s, run, sets))
            break;
    }
    s.sybFlags = savedFlags;
    return endBatches(s, run, firstBatchMessage);
}

} // namespace

VoStatus SybStatement::driverExecute()
{
    // (SYBS-A) An asynchronous execution that left its reply unread resumes
    // by reading it (SybStatement::asyncResume, asyncFinishExecute).
    switch (asyncResume()) {
    case ASYNC_STILL_EXECUTING:
        return VO_OK;
    case ASYNC_FAILED:
        return VO_FAIL;
    case ASYNC_REPLY_ARRIVED:
        return asyncFinishExecute();
    default:
        break;
    }
    VoStatus st = executeOnce(0);
    baseAtCallPoint(this, SYB_POINT_EXECUTED);
    flags2 &= ~SYB_F2_REDESCRIBE;
    // An execution that did not leave its reply to a later call (a cursor,
    // a prepared statement's execute, a refusal) has read its first results
    // on this one: the session no longer points at its asynchronous state.
    if ((flags & SYB_STMT_ASYNC_RUNNING) == 0)
        disarmAsync();
    return st;
}

VoStatus SybStatement::executeOnce(int retry)
{
    SybConnection* c = sybConnection();
    loadSettings();

    // The statement text the prepare left.
    // A text object of its own only when the prepare left no parsed copy.
    std::optional<BaseSqlStringW> own;
    BaseSqlStringW* current = textToExecute(*this, own);
    if (current == nullptr)
        return VO_FAIL;

    // An INSERT's parameter array that native bulk insert may take is not
    // prepared first: its form is chosen only when it goes the usual road,
    // so that each execute by bulk insert costs no prepare.
    const bool bulkFirst = current->classifyStatement() == BASE_SQL_INSERT && (execFlags & EXEC_BATCH) != 0 &&
                           apd != nullptr && apd->arraySize > 1 && retry == 0 && (sybFlags & SF_FMTONLY) == 0 &&
                           options.asyncEnable != SQL_ASYNC_ENABLE_ON &&
                           c->keywords.number(BASE_KW_ENABLEBULKLOAD) != 0;
    if (!bulkFirst && chooseExecuteForm(*this, *current) != VO_OK)
        return VO_FAIL;
    // A retry after a refused cursor goes without one.
    if (retry != 0) {
        sybFlags &= ~SF_CURSOR;
        if (command != nullptr)
            command->fetchMode = TDS_FETCH_INLINE;
    }
    if ((sybFlags & SF_FMTONLY) != 0) {
        sybFlags &= ~SF_FMTONLY;
        giveDescribedRecords();
        return VO_OK;
    }
    // (SYBS-A) With SQL_ATTR_ASYNC_ENABLE on, the language command below is
    // sent and its reply left unread (asyncSent): the call answers
    // SQL_STILL_EXECUTING and the next call reads the reply (asyncResume).
    // Every other send runs to its first results on this call.
    armAsync();
    if (checkConnectionBusy() != VO_OK)
        return VO_FAIL;
    if (!runningCatalog() && c->catalogDatabaseSwitched != 0 && c->currentDatabase.length() != 0) {
        if (c->useDatabase(session(), c->currentDatabase.terminated()) != VO_OK)
            return VO_FAIL;
        c->catalogDatabaseSwitched = 0;
    }

    // Parameter arrays of INSERT, UPDATE and DELETE go as batches of
    // several statements in one text.
    uint32_t type = current->classifyStatement();
    SQLULEN arraySize = apd != nullptr ? apd->arraySize : 1;
    // Under EnableBulkLoad an INSERT's parameter array goes by bulk insert.
    if (type == BASE_SQL_INSERT && (execFlags & EXEC_BATCH) != 0 && arraySize > 1) {
        VoStatus bulk = VO_OK;
        if (tryBulkParamArray(*current, &bulk) != 0) {
            if (command != nullptr)
                dropCommand(false);
            return bulk;
        }
    }
    if (bulkFirst && chooseExecuteForm(*this, *current) != VO_OK)
        return VO_FAIL;
    bool batching = (type == BASE_SQL_INSERT || type == BASE_SQL_UPDATE || type == BASE_SQL_DELETE) &&
                    (execFlags & EXEC_BATCH) != 0 && arraySize > 1;
    if (!batching)
        return executeSingle(*this, current, retry);
    return executeBatches(*this, *current, arraySize);
}
