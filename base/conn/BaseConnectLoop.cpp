// The physical connect over the primary server and the alternate servers:
// the server table built from the driver's keyword lists and the
// ALTERNATESERVERS text, passes with retries and delays, load balancing,
// and the notices of which server was reached.
#include "base/baseconn.h"
#include "base/stmt/BaseCallEntry.h"
#include "base/conn/BaseStubConnection.h"
#include "vo/VoError.h"
#include "vo/text/VoValueParser.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// The first three are error indexes with their SQLSTATE beside them; the kMsg values are message
// numbers. A post call takes one of each kind, so 6173 goes out under 08001 and 6175 under 08S01.
constexpr uint16_t kWarnGeneral = 2;          // 01000
constexpr uint16_t kCannotConnect = 21;       // 08001
constexpr uint16_t kLinkFailure = 27;         // 08S01
constexpr uint16_t kMsgAlternateReached = 6097;
constexpr uint16_t kMsgNoAlternates = 6098;
constexpr uint16_t kMsgSyntax = 6099;
constexpr uint16_t kMsgUnknownKey = 6100;
constexpr uint16_t kMsgRepeatedKey = 6101;
constexpr uint16_t kMsgMissingKey = 6102;
constexpr uint16_t kMsgPromptWithServers = 6103;
constexpr uint16_t kMsgNoServer = 6173;
constexpr uint16_t kMsgNoServerOnReconnect = 6175;
// addWordChars must get these before parse runs on a fresh parser; added later they could not
// affect how that text was split.
constexpr char16_t kWordChars[] = u"_.()";

// Process-wide load-balancing seed; read and written without a lock: two
// connects at once may start from the same seed, which only changes which
// server is tried first.
std::atomic<int32_t> g_seed{-1};

// One keyword of the driver's lists.
struct ServerKey {
    // The long form names the keyword in error messages and in the text describe builds; the short
    // form may be empty and is then ignored when names are compared.
    std::u16string longForm;
    std::u16string shortForm;
    std::u16string defaultValue;
    // Decides what parseAlternates does when an entry omits the keyword: a required one fails the
    // whole list, an optional one takes its default if it has one.
    bool optional = false;
};

// The key is an index, so an entry has meaning only together with the key list it was built from;
// both must be passed on as a pair.
struct Pair {
    std::size_t key;        // index into the key list
    std::u16string value;
};

using Entry = std::vector<Pair>;

// A list of NUL-terminated texts ended by an empty one.
std::vector<std::u16string> splitList(const char16_t* list)
{
    // "A\0B\0\0" gives A and B. Because an empty text ends the list, a list cannot hold a gap in
    // its middle: a keyword without a short form or default can only be followed by others without
    // one.
    std::vector<std::u16string> out;
    if (list == nullptr)
        return out;
    while (*list != 0) {
        std::u16string item(list);
        out.push_back(item);
        // Steps over the text and its NUL, to the next text or to the final NUL that ends the
        // loop.
        list += item.size() + 1;
    }
    return out;
}

// The three lists run in parallel by index. The long forms decide how many keywords there are;
// where a shorter list has run out, the short form or default stays empty. The result is empty
// when the driver names no keywords, which connectWithFailover reports as 6098.
std::vector<ServerKey> keysOf(BaseConnection* c)
{
    std::vector<std::u16string> longs = splitList(c->alternateServerKeys());
    std::vector<std::u16string> shorts = splitList(c->alternateServerShortKeys());
    std::vector<std::u16string> defaults = splitList(c->alternateServerKeyDefaults());
    std::vector<ServerKey> keys;
    for (std::size_t i = 0; i < longs.size(); ++i) {
        ServerKey k;
        k.longForm = longs[i];
        // A leading '*' marks the keyword as optional and is not part of its name. It counts in
        // the long form alone; in the short form it is merely stripped.
        if (!k.longForm.empty() && k.longForm[0] == u'*') {
            k.optional = true;
            k.longForm.erase(0, 1);
        }
        if (i < shorts.size()) {
            k.shortForm = shorts[i];
            if (!k.shortForm.empty() && k.shortForm[0] == u'*')
                k.shortForm.erase(0, 1);
        }
        if (i < defaults.size())
            k.defaultValue = defaults[i];
        keys.push_back(k);
    }
    return keys;
}

// Folds ASCII letters only, without regard to the locale: 'h' (104) becomes 'H' (72), and other
// characters compare as they are.
char16_t fold(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool sameText(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

// The error object can be null; the text is then dropped rather than written through a null
// pointer.
void postWithText(uint16_t message, const std::u16string& text)
{
    VoError* e = basePostError(BASE_ERR_GENERAL, message);
    if (e != nullptr)
        e->addParamW(text.c_str());
}

// Parses "(" entry { "," entry } ")" into entries; VO_FAIL after posting
// 6099 to 6102.
VoStatus parseAlternates(const std::u16string& text, const std::vector<ServerKey>& keys, std::vector<Entry>& out)
{
    // i is the one cursor over the text, shared by both lambdas. With the keywords HOST and PORT,
    // "(HOST=a:PORT=1,HOST=b)" appends two entries: ':' joins pairs of one server, ',' starts the
    // next server. Entries are appended as they complete, so after a failure out may already hold
    // some of them.
    std::size_t i = 0;
    std::size_t n = text.size();
    auto skip = [&] {
        while (i < n && isBlank(text[i]))
            ++i;
    };
    // Reports the text from the cursor on, so the message shows where parsing stopped. At the end
    // of the text the position is held to n, because substr throws for a position beyond it.
    auto syntax = [&] {
        postWithText(kMsgSyntax, text.substr(i < n ? i : n));
        return VO_FAIL;
    };
    skip();
    if (i >= n || text[i] != u'(')
        return syntax();
    ++i;
    Entry entry;
    for (;;) {
        skip();
        std::size_t start = i;
        while (i < n && text[i] != u'=' && text[i] != u',' && text[i] != u')' && text[i] != u':' && !isBlank(text[i]))
            ++i;
        // A name of no characters is refused, which makes "()" and a comma directly before the
        // closing parenthesis syntax errors.
        if (i == start)
            return syntax();
        std::u16string key = text.substr(start, i - start);
        skip();
        if (i >= n || text[i] != u'=')
            return syntax();
        ++i;
        skip();
        std::u16string value;
        // Quotes let a value contain ':', ',' or ')', which would otherwise end it; an address
        // with colons has to be written this way. Blanks just inside the quotes are trimmed, and
        // the next quote closes the value, as there is no escape for one.
        if (i < n && text[i] == u'"') {
            std::size_t close = text.find(u'"', i + 1);
            if (close == std::u16string::npos)
                return syntax();
            value = text.substr(i + 1, close - i - 1);
            while (!value.empty() && isBlank(value.front()))
                value.erase(0, 1);
            while (!value.empty() && isBlank(value.back()))
                value.pop_back();
            i = close + 1;
        } else {
            // An unquoted value may be empty, as in "HOST=,". It still counts as given, so neither
            // the missing-keyword error nor the default applies to it.
            std::size_t vs = i;
            while (i < n && text[i] != u':' && text[i] != u',' && text[i] != u')' && !isBlank(text[i]))
                ++i;
            value = text.substr(vs, i - vs);
        }
        // keys.size() stands for "not found", being one past the last valid index. The short form
        // is compared only when there is one.
        std::size_t found = keys.size();
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (sameText(key, keys[k].longForm) || (!keys[k].shortForm.empty() && sameText(key, keys[k].shortForm)))
                found = k;
        if (found == keys.size()) {
            postWithText(kMsgUnknownKey, key);
            return VO_FAIL;
        }
        // Duplicates are found by index, so the long and the short form of one keyword in the same
        // entry also count as a repetition. The same keyword in another entry is fine, since entry
        // is cleared at each comma.
        for (const Pair& p : entry)
            if (p.key == found) {
                postWithText(kMsgRepeatedKey, keys[found].longForm);
                return VO_FAIL;
            }
        entry.push_back(Pair{found, value});
        skip();
        if (i >= n)
            return syntax();
        char16_t sep = text[i++];
        if (sep == u':')
            continue;
        if (sep != u',' && sep != u')') {
            // The separator was already consumed; stepping back makes the error text begin with
            // the offending character, such as the b in "HOST=a b".
            --i;
            return syntax();
        }
        // The entry is complete: required keywords present, defaults for
        // the optional ones left out.
        for (std::size_t k = 0; k < keys.size(); ++k) {
            bool present = false;
            for (const Pair& p : entry)
                present = present || p.key == k;
            if (present)
                continue;
            if (!keys[k].optional) {
                postWithText(kMsgMissingKey, keys[k].longForm);
                return VO_FAIL;
            }
            // An optional keyword without a default is left out of the entry altogether rather
            // than stored empty.
            if (!keys[k].defaultValue.empty())
                entry.push_back(Pair{k, keys[k].defaultValue});
        }
        out.push_back(entry);
        entry.clear();
        if (sep == u')')
            return VO_OK;
    }
}

// The primary: each keyword read from the parsed string, the data source
// and its default.
VoStatus primaryEntry(BaseConnection* c, VoValueParserW* parsed, const std::vector<ServerKey>& keys, Entry& out)
{
    // Unlike parseAlternates, this does not insist on required keywords: one without a value is
    // simply left out, so the primary's entry can be incomplete or even empty.
    for (std::size_t k = 0; k < keys.size(); ++k) {
        char16_t* value = nullptr;
        const char16_t* def = keys[k].defaultValue.empty() ? nullptr : keys[k].defaultValue.c_str();
        if (c->readKeyword(parsed, keys[k].shortForm.empty() ? nullptr : keys[k].shortForm.c_str(),
                           keys[k].longForm.c_str(), def, &value, nullptr, 0) != VO_OK)
            return VO_FAIL;
        // readKeyword hands the value over to its caller, so it is freed here even when it is
        // empty and not stored.
        if (value != nullptr) {
            if (value[0] != 0)
                out.push_back(Pair{k, std::u16string(value)});
            ramFree(value);
        }
    }
    return VO_OK;
}

// Removes both names, because the connection string may use either. A long form left behind would
// stand beside the short form that addPairs writes, and the parser would hold two servers' values
// for one keyword.
void removeServerKeys(VoValueParserW& parser, const std::vector<ServerKey>& keys)
{
    for (const ServerKey& k : keys) {
        parser.removeKey(k.longForm.c_str());
        if (!k.shortForm.empty())
            parser.removeKey(k.shortForm.c_str());
    }
}

// Writes under the short form where there is one. removeServerKeys runs first at both call sites,
// so that the entry's pairs replace the old server instead of joining it.
VoStatus addPairs(VoValueParserW& parser, const Entry& entry, const std::vector<ServerKey>& keys)
{
    for (const Pair& p : entry) {
        const std::u16string& key = keys[p.key].shortForm.empty() ? keys[p.key].longForm : keys[p.key].shortForm;
        if (parser.setValue(key.c_str(), key.size(), p.value.c_str(), p.value.size(), nullptr, 0) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

// The entry as key=value pairs of long forms joined by ':'.
std::u16string describe(const Entry& entry, const std::vector<ServerKey>& keys)
{
    // Gives "HOST=a:PORT=1" for an entry of two pairs. The result serves as the server's
    // description and as the parameter of the alternate-server warning.
    std::u16string out;
    for (const Pair& p : entry) {
        if (!out.empty())
            out += u':';
        out += keys[p.key].longForm;
        out += u'=';
        out += p.value;
    }
    return out;
}

// Decides whether another server or pass is worth trying: the server could not be reached, the
// link broke or the time ran out. One such error anywhere in the list is enough; without one,
// connectWithFailover gives up at once.
bool retryable(BaseErrorList& list)
{
    return list.hasErrorIndex(kCannotConnect) || list.hasErrorIndex(kLinkFailure) || list.hasErrorIndex(VO_ERR_TIMED_OUT);
}

} // namespace

// Under THREADPERDRIVER the connect call holds the one lock of the whole
// driver: the delay between passes is slept with it released, so that
// other connections go on; under the other models the lock guards only
// this connection, whose callers must wait for the connect anyway.
void baseSleepBetweenPasses(BaseConnection* c, uint32_t delaySeconds)
{
    if (delaySeconds == 0)
        return;
    // bosSleep gets 16 bits of milliseconds, so 65 seconds pass as 65000 and anything from 66
    // seconds up is cut to 65535. Comparing the seconds before multiplying also keeps a huge delay
    // from overflowing the product.
    uint16_t ms = static_cast<uint16_t>(delaySeconds < 66 ? delaySeconds * 1000 : 65535);
    BaseCallFrame* frame = BaseCallLock::top(c);
    VoCriticalSection* held =
        frame != nullptr && c->threadModel == BASE_THREAD_PER_DRIVER ? frame->modelLock : nullptr;
    if (held != nullptr)
        held->leave();
    bosSleep(ms);
    // The lock is taken again before returning because the call frame still counts as its holder
    // and the connect goes on under it.
    if (held != nullptr)
        held->enter();
}

// Makes up to retryCount + 1 passes over the servers and stops at the first one reached.
// alternateServers null means a single server, tried once per pass. With parsed the connect goes
// through promptConnect or promptConnectW, depending on narrow; without it connectToServer is
// called directly.
VoStatus BaseConnection::connectWithFailover(const VoStringW* alternateServers, uint32_t retryCount,
                                             uint32_t retryDelay, uint32_t loadBalancing,
                                             const char16_t* connectString, std::size_t connectLength,
                                             SQLHWND window, SQLUSMALLINT completion, VoValueParserW* parsed,
                                             VoValueParser* narrow)
{
    // The server table lives in standard containers: running out of memory
    // there is reported like any other allocation failure, never thrown on.
    try {
        return [&]() -> VoStatus {
            sessionLost = 0;
            // The server keywords matter only to a list of alternate servers.
            std::vector<ServerKey> keys;
            if (alternateServers != nullptr)
                keys = keysOf(this);
            // A driver that names no server keywords, as the base class does, cannot have a list
            // of alternates interpreted.
            if (alternateServers != nullptr && keys.empty()) {
                baseConnPostError(BASE_ERR_GENERAL, kMsgNoAlternates);
                return VO_FAIL;
            }
            // A connect that may show a dialog is not combined with several servers or retries;
            // only SQL_DRIVER_NOPROMPT is accepted with them.
            if (completion != SQL_DRIVER_NOPROMPT && (alternateServers != nullptr || retryCount != 0)) {
                baseConnPostError(BASE_ERR_GENERAL, kMsgPromptWithServers);
                return VO_FAIL;
            }
            std::u16string alternatesText =
                alternateServers != nullptr ? std::u16string(alternateServers->text(), alternateServers->length()) : u"";
            std::vector<Entry> servers;
            if (alternateServers != nullptr) {
                Entry primary;
                if (primaryEntry(this, parsed, keys, primary) != VO_OK)
                    return VO_FAIL;
                // The primary must go in before parseAlternates appends the others: index 0 is
                // taken for the primary further down.
                servers.push_back(primary);
                if (parseAlternates(alternatesText, keys, servers) != VO_OK)
                    return VO_FAIL;
            }
            // Stays 0 without alternates. The loop then makes one attempt per pass and prepares no
            // server settings.
            uint32_t count = static_cast<uint32_t>(servers.size());
            uint32_t seed = 0;
            if (loadBalancing != 0 && count != 0) {
                int32_t s = g_seed.load();
                // A negative seed means none was made yet, so the thread id starts it, masked to
                // stay non-negative. Later connects add 9901, and above 1000000000 the seed is
                // reduced to below 9973 so that it cannot overflow. From 5000 the next seed is
                // 14901, which with 3 servers starts at 14901 % 3 = 0.
                s = s < 0 ? static_cast<int32_t>(voCurrentThreadId() & 0x7FFFFFFF) : s > 1000000000 ? s % 9973 : s + 9901;
                g_seed.store(s);
                seed = static_cast<uint32_t>(s);
            }
            bool reconnectingNow = handle != nullptr && handle->reconnecting != 0;
            auto& list = diagnostics();
            uint32_t chosen = 0;
            bool firstAttempt = true;
            bool reachedFirst = false;
            VoStatus result = VO_FAIL;
            // Fresh parsers of the connection string for an alternate server; kept
            // until the end because the driver's settings may view their text.
            std::vector<std::unique_ptr<VoValueParserW>> fresh;
            VoString narrowText;
            for (uint32_t pass = 0; pass <= retryCount && result != VO_OK; ++pass) {
                uint32_t attempts = count != 0 ? count : 1;
                for (uint32_t a = 0; a < attempts; ++a) {
                    // The first attempt uses the settings as they stand. Load balancing and
                    // reconnecting may pick another server from the start, so there even the first
                    // attempt prepares its settings.
                    bool usePrimarySettings = firstAttempt && loadBalancing == 0 && !reconnectingNow;
                    if (!usePrimarySettings && count != 0) {
                        // A reconnect resumes at the index kept in the handle, which is moved on
                        // below before the attempt is made. With 3 servers and index 2, server 2
                        // is tried and 0 is stored for the next attempt.
                        if (reconnectingNow && handle != nullptr)
                            chosen = handle->nextServerIndex % count;
                        else if (loadBalancing != 0) {
                            chosen = seed % count;
                            // 9973 is prime, so the steps reach different servers within a pass
                            // unless the count is a multiple of it: from 14901 with 3 servers the
                            // choices are 0, 1 and 2.
                            seed += 9973;
                        } else {
                            // In later passes attempt 0 prepares the primary again, because the
                            // settings by then are those of the last alternate.
                            chosen = a;
                        }
                        if (handle != nullptr)
                            handle->nextServerIndex = (chosen + 1) % count;
                        // Prepared for the chosen server: its pairs replace the
                        // server keywords of the connection string.
                        auto p = std::make_unique<VoValueParserW>(VoSubStringW(connectString, connectLength), u';', nullptr,
                                                                  0);
                        if (p == nullptr || p->addWordChars(kWordChars) != VO_OK || p->parse() != VO_OK)
                            return VO_FAIL;
                        removeServerKeys(*p, keys);
                        // readUser is 0, so the user ID and password already read stay in place
                        // and only the other settings are taken from this parser.
                        if (addPairs(*p, servers[chosen], keys) != VO_OK ||
                            readGenericKeywords(connectString, static_cast<std::ptrdiff_t>(connectLength), p.get(), 0) !=
                                VO_OK)
                            return VO_FAIL;
                        if (worksInUtf16()) {
                            if (readDriverAttributesW(p.get()) != VO_OK)
                                return VO_FAIL;
                        } else {
                            // A narrow driver reads a converted copy. It is deleted before the
                            // status is looked at, so that the failing path frees it too.
                            VoValueParser* copy = toNarrowParser(p.get(), narrowText);
                            if (copy == nullptr)
                                return VO_FAIL;
                            VoStatus st = readDriverAttributes(copy);
                            delete copy;
                            if (st != VO_OK)
                                return VO_FAIL;
                        }
                        fresh.push_back(std::move(p));
                    }
                    firstAttempt = false;
                    VoStatus st;
                    if (parsed != nullptr) {
                        st = narrow != nullptr ? promptConnect(window, completion, narrow)
                                               : promptConnectW(window, completion, parsed);
                    } else {
                        // Buffered attributes have to be applied before connectToServer, while
                        // they can still influence the connect.
                        if (handle != nullptr)
                            handle->applyBufferedAttributes(this, 0, false);
                        st = connectToServer();
                        // A failure here counts as a failed attempt, although the server itself
                        // was reached.
                        if (st == VO_OK)
                            st = cacheConnectionInfo();
                    }
                    if (st == VO_OK) {
                        // True only for the very first attempt. Under load balancing that may
                        // already be an alternate, and no warning is posted then.
                        reachedFirst = pass == 0 && a == 0;
                        result = VO_OK;
                        break;
                    }
                    // Another error, such as a refused login, would not go away at the next
                    // server; it is returned with the errors left in the list.
                    if (!retryable(list))
                        return VO_FAIL;
                    // The last attempt of the last pass leaves before the list is cleared, so its
                    // errors remain for the application. The delay falls between passes, not
                    // between servers.
                    bool lastOfPass = a + 1 == attempts;
                    if (lastOfPass && pass == retryCount)
                        break;
                    if (lastOfPass)
                        baseSleepBetweenPasses(this, retryDelay);
                    // Drops the failed attempt's errors; otherwise they would show up after a
                    // later success and retryable would judge the next attempt by them.
                    list.clear();
                }
            }
            if (result != VO_OK) {
                // Adds a closing error that quotes the alternates text to those of the last
                // attempt. A plain connect without alternates keeps just the last attempt's
                // errors.
                if (reconnectingNow) {
                    VoError* e = basePostError(kLinkFailure, kMsgNoServerOnReconnect);
                    if (e != nullptr)
                        e->setSqlState("08S01")->addParamW(alternatesText.c_str());
                } else if (alternateServers != nullptr) {
                    VoError* e = basePostError(kCannotConnect, kMsgNoServer);
                    if (e != nullptr)
                        e->setSqlState("08001")->addParamW(alternatesText.c_str());
                }
                return VO_FAIL;
            }
            if (failoverMode != 0) {
                baseRecordEvent(this, BaseBufferedEvent::KIND_CONNECTED, 0, nullptr, this);
                if (count != 0 && handle != nullptr)
                    handle->nextServerIndex = (handle->nextServerIndex + 1) % count;
            }
            // The description of an earlier server is dropped first, so that no path below leaves
            // it standing for the new one.
            ramFree(serverDescription);
            serverDescription = nullptr;
            serverAddressText.freeBuffer();
            if (alternateServers == nullptr) {
                alternateServerText.assign(u"");
                return VO_OK;
            }
            if (alternateServerText.assign(alternatesText.c_str(), alternatesText.size()) != VO_OK) {
                baseConnPostError(BASE_ERR_NO_MEMORY);
                return VO_FAIL;
            }
            std::u16string description = describe(servers[chosen], keys);
            std::string narrowDescription(description.begin(), description.end());
            serverDescription = static_cast<char*>(ramAlloc(narrowDescription.size() + 1));
            // Without memory the narrow description stays null and the connect still succeeds,
            // whereas a failed UTF-16 copy below ends it.
            if (serverDescription != nullptr)
                std::memcpy(serverDescription, narrowDescription.c_str(), narrowDescription.size() + 1);
            if (serverAddressText.assign(description.c_str(), description.size()) != VO_OK) {
                baseConnPostError(BASE_ERR_NO_MEMORY);
                return VO_FAIL;
            }
            if (!reachedFirst) {
                VoError* w = basePostWarning(kWarnGeneral, kMsgAlternateReached);
                if (w != nullptr) {
                    w->addParamW(description.c_str());
                    // Puts the warning ahead of whatever the connect itself posted, so that the
                    // application reads it first.
                    list.moveLastTo(0);
                }
            }
            if (parsed != nullptr) {
                // The caller's parser gets the primary's keywords back even when an alternate was
                // reached, so a connection string built from it names the primary.
                removeServerKeys(*parsed, keys);
                if (addPairs(*parsed, servers[0], keys) != VO_OK)
                    return VO_FAIL;
            }
            return VO_OK;
        }();
    } catch (const std::bad_alloc&) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
}
