// The server's side of bulk insert: a BULK message's rows stored after the
// layout reply of "insert bulk", a message of any length, and the client's
// abort (an empty last packet) answered with an error.
#include "tests/testserver/ServerSuite.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace tt {
namespace {

class Bulk : public ServerSuite<Bulk> {
protected:
    // "insert bulk" with its layout reply read.
    void beginBulk(Client& client, const std::string& table)
    {
        std::vector<Token> t = client.query("insert bulk " + table);
        ASSERT_NE(lastDone(t), nullptr);
        ASSERT_EQ(lastDone(t)->doneStatus & 0x02, 0) << doneTrail(t);
    }
    std::vector<Token> reply(Client& client)
    {
        Reply r = client.readReply(120000);
        std::vector<Token> t;
        EXPECT_FALSE(r.eof);
        EXPECT_TRUE(parseTokens(r.payload, t));
        return t;
    }
};

// The bulk row of (id int not null, note text null) with a non-NULL note,
// and the text record that follows it.
Bytes textRow(int32_t id, const Bytes& note)
{
    Bytes row = {0x1B, 0x00, 0x01, 0x00};
    for (int i = 0; i < 4; ++i)
        row.push_back(static_cast<uint8_t>(id >> (8 * i)));
    row.insert(row.end(), {0x1B, 0x00});
    row.insert(row.end(), 16, 0);
    row.insert(row.end(), {0x02, 0x18, 0x08});
    const auto n = static_cast<uint32_t>(note.size());
    row.insert(row.end(), {0x00, 0x00, 0x23, 0xFF, 0x08, 0x00});
    for (int i = 0; i < 4; ++i)
        row.push_back(static_cast<uint8_t>(n >> (8 * i)));
    row.insert(row.end(), note.begin(), note.end());
    return row;
}

TEST_F(Bulk, AnEmptyLastPacketAfterRowsAbortsTheCommandWithAnError)
{
    c.query("create table abortt (id int not null, note text null)");
    beginBulk(c, "abortt");
    Bytes rows = textRow(1, Bytes(10, 'a'));
    Bytes second = textRow(2, Bytes(20, 'b'));
    rows.insert(rows.end(), second.begin(), second.end());
    ASSERT_TRUE(c.sendMessage(7, rows, 512, true));
    std::vector<Token> t = reply(c);
    ASSERT_NE(lastDone(t), nullptr);
    EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0x02) << doneTrail(t);
    EXPECT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(rowsText(c.query("select count(*) from abortt")), "0\n");

    // An empty message before any row stores nothing and is no error.
    beginBulk(c, "abortt");
    ASSERT_TRUE(c.sendMessage(7, {}, 512, true));
    t = reply(c);
    ASSERT_NE(lastDone(t), nullptr);
    EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0) << doneTrail(t);
    EXPECT_EQ(rowsText(c.query("select count(*) from abortt")), "0\n");
}

TEST_F(Bulk, AMessageOverSixtyFourMegabytesIsStoredWhole)
{
    Client big;
    ASSERT_TRUE(big.connect(server->port()));
    LoginOptions o;
    o.packetSize = 32768;
    std::vector<Token> t;
    ASSERT_TRUE(big.login(o, t));
    big.query("create table bigt (id int not null, note text null)");
    beginBulk(big, "bigt");
    Bytes rows;
    constexpr int kRows = 70;
    for (int i = 1; i <= kRows; ++i) {
        Bytes row = textRow(i, Bytes(1u << 20, static_cast<uint8_t>('a' + i % 26)));
        rows.insert(rows.end(), row.begin(), row.end());
    }
    ASSERT_GT(rows.size(), 64u << 20);
    ASSERT_TRUE(big.sendMessage(7, rows, big.packetSize()));
    t = reply(big);
    ASSERT_NE(lastDone(t), nullptr);
    EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0) << doneTrail(t);
    EXPECT_EQ(lastDone(t)->doneCount, kRows);
    EXPECT_EQ(rowsText(big.query("select count(*), sum(datalength(note)) from bigt")),
              std::to_string(kRows) + "|" + std::to_string(kRows * (1 << 20)) + "\n");
    EXPECT_EQ(rowsText(big.query("select substring(note, 1, 3) from bigt where id = 69")), "rrr\n");
}

TEST_F(Bulk, TheProbesLiteralKeepsADoubledQuoteInTheName)
{
    c.query("create table victim (id int null)");
    c.query("create table [x') drop table victim --] (id int null)");
    // A doubled quote stays in the name: the probe finds the table.
    std::vector<Token> t =
        c.query("SELECT sysstat2 FROM sysobjects WHERE id = object_id('[x'') drop table victim --]')");
    EXPECT_EQ(rowsText(t), "0\n");
    EXPECT_EQ(rowsText(c.query("select count(*) from victim")), "0\n");
}

TEST_F(Bulk, RowsWaitForTheTableLockOfAnotherTransaction)
{
    // Another transaction deleted the table's last row: bulk rows stored
    // beside it would take that row's place, and its rollback could not put
    // the row back.
    c.query("create table lockt (id int not null, note text null)"
            " insert lockt values (1, 'a') insert lockt values (2, 'b')");
    Client other;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(other, server->port()));
    ASSERT_EQ(lastDone(other.query("begin tran delete lockt where id = 2"))->doneStatus & 0x02, 0);
    beginBulk(c, "lockt");
    ASSERT_TRUE(c.sendMessage(7, textRow(3, Bytes(5, 'c'))));
    auto rollback = std::async(std::launch::async, [&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return other.query("rollback");
    });
    t = reply(c);
    ASSERT_NE(lastDone(t), nullptr);
    EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0) << doneTrail(t);
    EXPECT_EQ(lastDone(rollback.get())->doneStatus & 0x02, 0);
    EXPECT_EQ(rowsText(c.query("select id from lockt order by id")), "1\n2\n3\n");
}

// A row of (n numeric(4,2), d datetime, c char(3), b bigdatetime), none
// nullable: the fixed part only.
Bytes fixedRow(uint32_t numeric, int32_t days, const char* chars, uint64_t micros)
{
    Bytes row = {2 + 3 + 8 + 3 + 8, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(numeric >> 8),
                 static_cast<uint8_t>(numeric)};
    for (int i = 0; i < 4; ++i)
        row.push_back(static_cast<uint8_t>(static_cast<uint32_t>(days) >> (8 * i)));
    row.insert(row.end(), 4, 0);
    row.insert(row.end(), chars, chars + 3);
    for (int i = 0; i < 8; ++i)
        row.push_back(static_cast<uint8_t>(micros >> (8 * i)));
    return row;
}

// Values go in as the row brings them, each checked against its column: a
// message with one that does not fit is refused whole.
TEST_F(Bulk, EachValueIsStoredAsItsColumnHoldsItOrTheMessageIsRefused)
{
    c.query("create table fitt (n numeric(4,2) not null, d datetime not null, c char(3) not null,"
            " b bigdatetime not null)");
    // 2000-01-01 is day 730485 from 0000-01-01.
    const uint64_t y2000 = 730485ull * 86400000000ull;
    struct Case {
        const char* what;
        Bytes row;
        bool stored;
    } cases[] = {
        {"fits", fixedRow(1234, 0, "ab ", y2000 + 123456), true},
        {"numeric beyond its precision", fixedRow(10000, 0, "ab ", y2000), false},
        {"datetime before 1753", fixedRow(1, -53691, "ab ", y2000), false},
        {"bigdatetime in year 0", fixedRow(1, 0, "ab ", 365ull * 86400000000ull), false},
    };
    for (const Case& k : cases) {
        beginBulk(c, "fitt");
        ASSERT_TRUE(c.sendMessage(7, k.row));
        std::vector<Token> t = reply(c);
        ASSERT_NE(lastDone(t), nullptr) << k.what;
        EXPECT_EQ((lastDone(t)->doneStatus & 0x02) == 0, k.stored) << k.what << " " << doneTrail(t);
    }
    EXPECT_EQ(rowsText(c.query("select n, c + '|' from fitt")), "12.34|ab |\n");
    EXPECT_EQ(rowsText(c.query("select count(*) from fitt where d = '1900-01-01' and "
                               "b = '2000-01-01 00:00:00.123456'")),
              "1\n");
}

} // namespace
} // namespace tt
