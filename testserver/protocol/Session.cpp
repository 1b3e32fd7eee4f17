// Login, the request loop and attention answers of one client session.
#include "testserver/features/Dtm.h"
#include "testserver/protocol/Session.h"

#include "testserver/features/BulkInsert.h"
#include "testserver/catalogue/Catalogue.h"
#include "testserver/sql/Commands.h"
#include "testserver/protocol/Kerberos.h"
#include "testserver/catalogue/Messages.h"
#include "testserver/protocol/PasswordChallenge.h"
#include "testserver/protocol/Request.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ts {

namespace {

// Login record fields: offset, width, and the offset of the length byte.
struct Field {
    std::size_t at, width, lengthAt;
};
const Field kHost{0, 30, 30}, kUser{31, 30, 61}, kPassword{62, 30, 92}, kHostProcess{93, 30, 123},
    kApplication{140, 30, 170}, kServer{171, 30, 201}, kLanguage{480, 30, 510}, kCharset{525, 30, 555},
    kPacketSize{557, 6, 563};
constexpr std::size_t kLoginRecordSize = 568;
constexpr std::size_t kTdsVersionAt = 458;
constexpr std::size_t kSecurityAt = 514;

std::string field(const Bytes& rec, const Field& f)
{
    std::size_t n = rec[f.lengthAt];
    if (n > f.width) n = f.width;
    return std::string(reinterpret_cast<const char*>(rec.data() + f.at), n);
}

// Bytes of the capability bitmaps the server keeps and answers with (bits 0
// to 95); a client's shorter or longer bitmap is aligned on its low bits.
constexpr std::size_t kCapBytes = kCapabilityBitmapBytes;
// Bit n of a capability bitmap is bit n % 8 of byte kCapBytes - 1 - n / 8.
bool capBit(const uint8_t* map, int n) { return (map[kCapBytes - 1 - n / 8] >> (n % 8)) & 1; }
void clearCapBit(uint8_t* map, int n) { map[kCapBytes - 1 - n / 8] &= static_cast<uint8_t>(~(1u << (n % 8))); }

// Capability names the tests can refuse, with their request bits.
struct CapName {
    const char* name;
    int bits[4];
};
const CapName kCapNames[] = {
    {"bigint", {51, -1, -1, -1}},  {"wide", {59, -1, -1, -1}},   {"uint", {61, 62, 63, 64}},
    {"unichar", {66, -1, -1, -1}}, {"date", {71, -1, -1, -1}},   {"time", {72, -1, -1, -1}},
    {"unitext", {80, -1, -1, -1}}, {"longident", {83, -1, -1, -1}}, {"cursor", {6, 74, 76, -1}},
    {"dynamic", {7, 48, -1, -1}},  {"rpc", {2, -1, -1, -1}},  {"bigdatetime", {93, -1, -1, -1}},
    {"bigtime", {94, -1, -1, -1}},
};

// Request bits the server serves; the answer grants the client's request
// limited to these. Language and RPC commands, several statements per batch,
// cursors and their fetch forms, dynamic statements (also as "create proc"
// prepares), parameters, in-band attentions, the server's packet size and
// every datatype it sends (bigdatetime and bigtime too). Not served: events, bulk copy, text and image
// update protocol, DESCIN/DESCOUT, implicit cursors, CURINFO3 and DBRPC2.
const int kServedRequestBits[] = {
    1, 2, 4, 6, 7, 9,                                              // commands
    10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
    33, 34, 35, 36, 37,                                            // fetch prev, first, last, absolute, relative
    40, 48, 49, 51, 59, 61, 62, 63, 64, 66, 71, 72, 74, 76, 79, 80, 83, 93, 94,
};

} // namespace

Session::Session(ServerState& server, int fd) : server_(server), channel_(fd), state_(server)
{
    state_.spid = server.nextSpid();
    state_.channel = &channel_;
    state_.latin1 = server.config.charset == "iso_1";
    state_.opt.values.singleByteChars = state_.latin1;
    state_.lockWaitMs = server.config.lockWaitMs;
}

Session::~Session()
{
    dtmSessionEnded(state_);
    if (state_.db) {
        // A session that ends inside its transaction has it rolled back
        // (and its locks released: the branch it held is detached above,
        // so its own locks are the ones left).
        std::string ignored;  // in the server's log
        rollbackTransaction(state_, ignored);
        releaseStatements(state_.db);
        // The session's temporary tables end with it.
        dropTemporaryTables(state_.db, state_.spid);
        sqlite3_close(state_.db);
    }
}

void Session::run()
{
    if (!channel_.start()) return;
    Message m;
    if (channel_.next(m) != PacketChannel::Event::Request || m.type != PKT_LOGIN) return;
    if (!login(m)) return;
    while (!loggedOut_ && !channel_.dropped()) {
        PacketChannel::Event ev = channel_.next(m);
        if (ev == PacketChannel::Event::Closed) break;
        if (ev == PacketChannel::Event::Attention) {
            answerAttention();
            continue;
        }
        serveRequest(m);
        if (channel_.attentionSeen()) answerAttention();
    }
}

void Session::answerAttention()
{
    channel_.takeAttention();
    server_.log.write(state_.spid, "ATTENTION");
    // The fault of a slow acknowledgement: the request is stopped, its
    // answer to the attention comes later (what the request did stands).
    if (state_.faults.ackDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(state_.faults.ackDelayMs));
    ReplyWriter out(&channel_);
    TokenWriter tw(out);
    ExecContext cx(state_, tw);
    cx.done(TOK_DONE, DONE_ATTN, 0);
    out.finish();
}

void Session::refuseLogin(ReplyWriter& out, const std::string& why)
{
    TokenWriter tw(out);
    server_.log.write(state_.spid, "LOGIN REFUSED " + why);
    tw.message(serverMessage(MSG_LOGIN_FAILED, {}, server_.config.serverName), TRAN_NONE);
    tw.loginAck(LOGIN_REFUSED, "", server_.versionBytes);
    tw.done(TOK_DONE, DONE_ERROR, TRAN_NONE, 0);
    out.finish();
    channel_.drop();
}

bool Session::login(const Message& m)
{
    ReplyWriter out(&channel_);
    if (m.payload.size() < kLoginRecordSize) {
        refuseLogin(out, "short login record");
        return false;
    }
    const Bytes& rec = m.payload;
    state_.user = field(rec, kUser);
    state_.application = field(rec, kApplication);
    state_.host = field(rec, kHost);
    std::string password = field(rec, kPassword);
    std::string charset = field(rec, kCharset);
    long requested = std::strtol(field(rec, kPacketSize).c_str(), nullptr, 10);
    server_.log.write(state_.spid, "LOGIN user=" + state_.user + " app=" + state_.application + " host=" +
                                       state_.host + " process=" + field(rec, kHostProcess) + " server=" +
                                       field(rec, kServer) + " language=" + field(rec, kLanguage) +
                                       " charset=" + charset + " packetsize=" + std::to_string(requested) +
                                       " encrypted=" + std::to_string(rec[kSecurityAt]));
    state_.faults = server_.faults();
    // A server slow to log in answers the login late.
    if (server_.config.loginDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(server_.config.loginDelayMs));
    const ServerConfig& cfg = server_.config;
    if (state_.faults.refuseLogin) {
        refuseLogin(out, "by fault");
        return false;
    }
    if (rec[kTdsVersionAt] != 5) {
        refuseLogin(out, "TDS version");
        return false;
    }
    if (cfg.encryptPassword && (rec[kSecurityAt] & 0x01) != 0) {
        // The password comes enciphered, in answer to a challenge.
        std::string why;
        if (!challengePassword(channel_, server_.versionBytes, password, why)) {
            refuseLogin(out, "encrypted password: " + why);
            return false;
        }
        server_.log.write(state_.spid, "LOGIN ENCRYPTED PASSWORD");
    }
    // A security-session login proves its user with a Kerberos ticket: the
    // principal is the login user, and no password is asked for.
    const bool kerberos = rec[kSecurityAt] == kSecuritySessionLogin;
    if (kerberos) {
        Bytes token;
        KerberosIdentity who;
        std::string why;
        if (!securitySessionToken(rec.data() + kLoginRecordSize, rec.size() - kLoginRecordSize, token, why) ||
            !acceptKerberosLogin(cfg.kerberos, token, who, why)) {
            refuseLogin(out, "kerberos: " + why);
            return false;
        }
        state_.user = who.user;
        server_.log.write(state_.spid, "LOGIN KERBEROS principal=" + who.principal + " service=" + who.service +
                                           " user=" + who.user);
    }
    bool checked = !kerberos && (!cfg.user.empty() || !cfg.password.empty());
    if (checked && ((!cfg.user.empty() && state_.user != cfg.user) || password != cfg.password)) {
        refuseLogin(out, "bad user or password");
        return false;
    }
    if (cfg.refusePacketSizeAbove > 0 && requested > cfg.refusePacketSizeAbove) {
        // A server that cannot serve the packet size asked for answers 4024.
        TokenWriter tw(out);
        server_.log.write(state_.spid, "LOGIN REFUSED packet size " + std::to_string(requested));
        tw.message(serverMessage(4024, {"The packet size asked for is larger than the server allows."},
                                 cfg.serverName),
                   TRAN_NONE);
        tw.loginAck(LOGIN_REFUSED, "", server_.versionBytes);
        tw.done(TOK_DONE, DONE_ERROR, TRAN_NONE, 0);
        out.finish();
        channel_.drop();
        return false;
    }
    // The client's capability token follows the login record.
    uint8_t request[kCapBytes] = {0}, response[kCapBytes] = {0};
    ByteReader r(rec.data() + kLoginRecordSize, rec.size() - kLoginRecordSize);
    if (!r.atEnd() && r.u8() == TOK_CAPABILITY) {
        uint32_t len = r.u16();
        ByteReader c(r.here(), std::min<std::size_t>(len, r.left()));
        while (!c.atEnd() && c.ok()) {
            uint32_t type = c.u8(), n = c.u8();
            Bytes map = c.bytes(n);
            if (!c.ok()) break;
            if (n == 0) continue;
            uint8_t* dst = type == 1 ? request : response;
            std::memcpy(dst + (n < kCapBytes ? kCapBytes - n : 0), map.data() + (n > kCapBytes ? n - kCapBytes : 0),
                        std::min<std::size_t>(n, kCapBytes));
        }
    }
    uint8_t served[kCapBytes] = {0};
    for (int b : kServedRequestBits) served[kCapBytes - 1 - b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    for (std::size_t i = 0; i < kCapBytes; i++) request[i] &= served[i];
    for (const CapName& cap : kCapNames)
        if (state_.faults.refusedCaps.count(cap.name))
            for (int b : cap.bits)
                if (b >= 0) clearCapBit(request, b);
    TypeCaps& tc = state_.caps;
    tc.bigint = capBit(request, 51);
    tc.wide = capBit(request, 59);
    tc.uints = capBit(request, 61) && capBit(request, 62) && capBit(request, 63);
    tc.unichar = capBit(request, 66);
    tc.date = capBit(request, 71);
    tc.time = capBit(request, 72);
    tc.unitext = capBit(request, 80);
    tc.longIdent = capBit(request, 83);
    tc.bigDateTime = capBit(request, 93);
    tc.bigTime = capBit(request, 94);

    std::string error;
    state_.db = openStorage(state_, error);
    if (!state_.db) {
        refuseLogin(out, "storage: " + error);
        return false;
    }
    mapLoginUser(state_.db, state_.user, state_.uid, state_.dbUser);
    // The packet size is the client's, in whole 512-byte units.
    std::size_t size = requested <= 0 ? PACKET_MIN : static_cast<std::size_t>(requested) / 512 * 512;
    if (size < PACKET_MIN) size = PACKET_MIN;
    if (size > 63 * 512) size = 63 * 512;
    if (cfg.maxPacketSize > 0 && size > static_cast<std::size_t>(cfg.maxPacketSize))
        size = static_cast<std::size_t>(cfg.maxPacketSize) / 512 * 512;
    channel_.setPacketSize(size);

    TokenWriter tw(out);
    tw.envChange(ENV_DATABASE, state_.database, "");
    tw.message(serverMessage(MSG_DB_CHANGED, {state_.database}, cfg.serverName), TRAN_NONE);
    // The session speaks the character set its login asks for when the
    // server converts to it (utf8 and iso_1), else the server's own.
    std::string sessionCharset = charset == "utf8" || charset == "iso_1" ? charset : cfg.charset;
    state_.latin1 = sessionCharset == "iso_1";
    state_.opt.values.singleByteChars = state_.latin1;
    tw.envChange(ENV_CHARSET, sessionCharset, "");
    tw.loginAck(LOGIN_ACCEPTED, "tds-test-server", server_.versionBytes);
    tw.envChange(ENV_PACKETSIZE, std::to_string(size), std::to_string(requested > 0 ? requested : 512));
    tw.capability(request, response);
    tw.done(TOK_DONE, DONE_FINAL, TRAN_NONE, 0);
    if (!out.finish()) return false;
    applyFaultsAfterLogin();
    return true;
}

void Session::applyFaultsAfterLogin()
{
    channel_.dropAfterPackets(state_.faults.dropAfterPackets);
    channel_.setIgnoreAttention(state_.faults.ignoreAttention);
}

void Session::serveRequest(const Message& m)
{
    if (m.type == PKT_BULK) {
        if (server_.config.logCommands) server_.log.write(state_.spid, "BULK " + std::to_string(m.length) + " bytes");
        ReplyWriter out(&channel_);
        TokenWriter tw(out);
        ExecContext cx(state_, tw);
        runBulkMessage(cx, m);
        out.finish();
        return;
    }
    std::vector<Command> cmds = parseRequest(m, state_.latin1);
    const std::size_t logged = server_.config.logAllParams ? SIZE_MAX : kLoggedParams;
    if (server_.log.on() && server_.config.logCommands)
        for (const Command& c : cmds) server_.log.write(state_.spid, describeCommand(c, logged));
    if (m.tooLong) {
        // The request was not kept: it is answered with an error.
        cmds.clear();
        Command c;
        c.kind = Command::Bad;
        c.error = "too long";
        cmds.push_back(c);
    }
    if (state_.faults.delayMs > 0 && channel_.waitAttention(state_.faults.delayMs)) return;
    if (clientLeft()) return;
    ReplyWriter out(&channel_);
    TokenWriter tw(out);
    tw.setLatin1(state_.latin1);
    ExecContext cx(state_, tw);
    if (state_.endSessionNext) {
        // The server ends the session as it does for a killed process: the
        // message, an error completion, and the link closed; the open
        // transaction goes with the storage connection.
        server_.log.write(state_.spid, "SESSION ENDED");
        cx.message(MSG_SESSION_ENDED, {});
        cx.done(TOK_DONE, DONE_ERROR, 0);
        out.finish();
        channel_.drop();
        loggedOut_ = true;
        return;
    }
    if (state_.wideResultNext != 0) {
        std::vector<WireColumn> cols(state_.wideResultNext);
        std::vector<std::vector<Cell>> rows(1, std::vector<Cell>(cols.size()));
        for (std::size_t i = 0; i < cols.size(); i++) {
            cols[i].name = cols[i].label = "c" + std::to_string(i + 1);
            rows[0][i].kind = Cell::Int;
            rows[0][i].i = static_cast<int64_t>(i + 1);
        }
        state_.wideResultNext = 0;
        int32_t sent = cx.resultSet(cols, rows);
        cx.done(TOK_DONE, DONE_COUNT, sent);
        out.finish();
        return;
    }
    if (cmds.empty()) {
        // An empty request still gets its completion.
        cx.done(TOK_DONE, DONE_FINAL, 0);
        out.finish();
        return;
    }
    for (std::size_t i = 0; i < cmds.size() && !out.stopped(); i++) {
        Command& c = cmds[i];
        bool last = i + 1 == cmds.size();
        switch (c.kind) {
        case Command::Language:
            // (The command's parameters become the batch's variables.)
            if (!runBulkLanguage(cx, c.text, last)) runLanguage(cx, c.text, std::move(c.params), last);
            break;
        case Command::Rpc: {
            StmtOutcome o = runProcedure(cx, c.text, c.params, last);
            if (!o.wroteCompletion) cx.done(TOK_DONE, o.status | (last ? 0 : DONE_MORE), 0);
            break;
        }
        case Command::Option: runOption(cx, c.optionCommand, c.option, c.argument, last); break;
        case Command::CurDeclare: case Command::CurOpen: case Command::CurFetch: case Command::CurInfo:
        case Command::CurClose: case Command::CurDelete: case Command::CurUpdate:
            runCursorCommand(cx, c, last);
            break;
        case Command::Dynamic: runDynamicCommand(cx, c, last); break;
        case Command::Logout:
            cx.done(TOK_DONE, DONE_FINAL, 0);
            out.finish();
            loggedOut_ = true;
            return;
        case Command::Bad:
            if (m.tooLong) cx.message(MSG_REQUEST_TOO_LONG, {std::to_string(m.length)});
            else cx.message(MSG_PROTOCOL, {c.error});
            cx.done(TOK_DONE, DONE_ERROR, 0);
            break;
        }
    }
    if (serverStopping()) {
        // The server's stop cut what it was serving (a fetch's rows, a
        // query): a reply ended as if whole would tell the client its rows
        // ended there. A stopping server cuts its connections instead.
        server_.log.write(state_.spid, "STOPPED");
        channel_.drop();
        loggedOut_ = true;
        return;
    }
    // The request has run; an attention while its reply waits drops the
    // reply (what the request did stands), as on a server that had
    // finished the work when the attention came.
    if (state_.faults.replyDelayMs > 0 && !out.stopped()) channel_.waitAttention(state_.faults.replyDelayMs);
    if (!out.stopped() && clientLeft()) return;
    out.finish();
}

// A client that closed its side of the link while its request was served
// (seen while the link was watched) is gone: the request stopped where it
// noticed, and no reply goes (an empty one would end a message no token
// began). The link is closed and the session ends, as the server does for
// a client it lost. An attention sent before the close is still answered.
bool Session::clientLeft()
{
    if (!channel_.closed() || channel_.attentionSeen()) return false;
    server_.log.write(state_.spid, "CLIENT GONE");
    channel_.drop();
    loggedOut_ = true;
    return true;
}

} // namespace ts
