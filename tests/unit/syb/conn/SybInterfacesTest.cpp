// Interfaces files as the driver reads them: case, CRLF line ends, comments,
// ssl entries, $BASE$ lists, HAFAILOVER in any position, and the messages of
// what cannot be read.
#include "syb/conn/SybInterfaces.h"
#include "syb/conn/SybConnection.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds interfaces text from memory to the parser and turns the outcome into plain values that a
// test can compare. Each case goes through parse(), which collects the primary and failover
// addresses as strings together with the status and the number of the last error. The last test
// needs none of this, since it only asks which of two file forms a text has.
struct Parsed {
    VoStatus status = VO_FAIL;
    std::vector<std::string> primary;
    std::vector<std::string> failover;
    uint16_t message = 0;
};

// Marks a TLS address with a suffix, so one string comparison covers both the address and its
// protocol.
std::string shown(const SybServerAddress* a)
{
    return std::string(a->address) + (a->protocol == SYB_PROTOCOL_TLS ? " tls" : "");
}

Parsed parse(const std::string& file, const char* server)
{
    // Opened before the parse, so that an error posted by it can be read from this scope's list
    // further down.
    VoErrorListScope scope;
    VoArrayPVoid primary, failover;
    Parsed p;
    p.status = sybParseInterfaces(file.data(), file.size(), server, primary, failover);
    for (uint32_t i = 0; i < primary.count(); ++i)
        p.primary.push_back(shown(static_cast<SybServerAddress*>(primary.at(i))));
    for (uint32_t i = 0; i < failover.count(); ++i)
        p.failover.push_back(shown(static_cast<SybServerAddress*>(failover.at(i))));
    // By now the addresses have been copied into strings, so nothing in the result points into the
    // arrays that are emptied here.
    primary.freeAll();
    failover.freeAll();
    VoError* e = scope.list().peekLast();
    // Stays 0 when nothing was posted, which a test can tell from the message numbers it expects.
    p.message = e != nullptr ? e->messageNumber() : 0;
    return p;
}

using List = std::vector<std::string>;

TEST(SybInterfaces, SectionsAndAddresses)
{
    // One text mixes CRLF and LF line ends, upper and lower case keys, and comments before and
    // inside a section. The $BASE$ entries come after the QUERY line that refers to them, so they
    // cannot be resolved in a single pass that looks only backwards.
    const std::string file = "; servers of the test\r\n"
                             "[other]\r\n"
                             "query=tcp,backup,5001\r\n"
                             "[myserver]\r\n"
                             "; a comment inside the section\r\n"
                             "hafailover=other\r\n"
                             "query=nlwnsck,host,5000\r\n"
                             "QUERY=TCP,second,5002,ssl\r\n"
                             "[based]\n"
                             "QUERY=$BASE$00;$BASE$01\n"
                             "$BASE$00=TCP,h0,1\n"
                             "$BASE$01=TCP,h1,2\n";
    // The name differs from [myserver] in case and has trailing blanks, yet it must find the
    // section. The two QUERY lines add up in file order, and the hosts come back in upper case.
    Parsed p = parse(file, "MyServer  ");
    ASSERT_EQ(p.status, VO_OK) << p.message;
    EXPECT_EQ(p.primary, (List{"HOST,5000", "SECOND,5002 tls"}));
    // HAFAILOVER= reads the other section even when it is not the last entry.
    EXPECT_EQ(p.failover, (List{"BACKUP,5001"}));
    p = parse(file, "based");
    ASSERT_EQ(p.status, VO_OK) << p.message;
    EXPECT_EQ(p.primary, (List{"H0,1", "H1,2"}));
    EXPECT_TRUE(p.failover.empty());
}

TEST(SybInterfaces, WhatCannotBeReadIsNamed)
{
    // Each text breaks one thing: a section that is absent or lacks its closing bracket, a section
    // with only MASTER, a QUERY without host or port, a protocol that is not taken, a $BASE$ name
    // with no entry. A HAFAILOVER that names a missing section fails the whole parse, even though
    // the QUERY line before it is good.
    struct Case {
        std::string file;
        const char* server;
        uint16_t message;
    } const cases[] = {
        {"[a]\nQUERY=TCP,h,1\n", "b", SYB_MSG_INTERFACES_SECTION},
        {"[a\nQUERY=TCP,h,1\n", "a", SYB_MSG_INTERFACES_SECTION},
        {"[a]\nMASTER=TCP,h,1\n", "a", SYB_MSG_INTERFACES_QUERY},
        {"[a]\nQUERY=TCP\n", "a", SYB_MSG_INTERFACES_QUERY},
        {"[a]\nQUERY=TCP,h\n", "a", SYB_MSG_INTERFACES_QUERY},
        {"[a]\nQUERY=SPX,h,1\n", "a", SYB_MSG_INTERFACES_PROTOCOL},
        {"[a]\nQUERY=NLMSNMP,\\\\pipe\\x\n", "a", SYB_MSG_NAMED_PIPES},
        {"[a]\nQUERY=$BASE$00\n", "a", SYB_MSG_INTERFACES_NAME},
        {"[a]\nQUERY=TCP,h,1\nHAFAILOVER=missing\n", "a", SYB_MSG_INTERFACES_SECTION},
        {"", "a", SYB_MSG_INTERFACES_SECTION},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.file, c.server);
        EXPECT_EQ(p.status, VO_FAIL) << c.file;
        EXPECT_EQ(p.message, c.message) << c.file;
    }
}

// A file in the form the driver does not read is told apart, so that the
// connect can say which form it reads.
TEST(SybInterfaces, TheOtherFormIsRecognised)
{
    // The words "query tcp" alone do not decide: they also occur under a bracketed section and in
    // a comment line, and both of those must give false. Upper case and extra numbers after the
    // server name still give true.
    struct Case {
        const char* text;
        bool other;
    } const cases[] = {
        {"MYSRV\n\tmaster tcp ether dbhost 5000\n\tquery tcp ether dbhost 5000\n", true},
        {"MYSRV 2 2\n  QUERY TCP ether dbhost 5000\n", true},
        {"[MYSRV]\nQUERY=TCP,dbhost,5000\n", false},
        {"[MYSRV]\nquery tcp=1\n", false},
        {"; query tcp ether h 1 in a comment line of the sections form\n[A]\nQUERY=TCP,h,1\n", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sybLooksLikeUnixInterfaces(c.text), c.other) << c.text;
}

} // namespace
