// The interfaces file: which file is read, its grammar (sections of server
// names with their QUERY= addresses, $BASE$ address lists and an optional
// HAFAILOVER= server), and the connection's address lists made from it.
#include "syb/conn/SybInterfaces.h"
#include "syb/conn/SybConnection.h"
#include "base/diag/BaseError.h"
#include "base/diag/BaseResource.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Tokens = std::vector<std::string_view>;

bool isBlank(char c)
{
    // The carriage return counts as a blank, so a file with CRLF line ends gives the same tokens
    // as one with bare line feeds.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The kept lines' tokens: "[" and "]" stand alone, any other run of
// characters between blanks is one token (so QUERY=TCP,HOST,5000 and
// $BASE$00;$BASE$01 stay whole).
Tokens tokenize(const std::string& text)
{
    // The views point into text, so the caller must keep that string alive and unchanged for as
    // long as it uses the tokens or anything cut from them.
    Tokens out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Start of a line: a comment line is dropped whole.
        std::size_t lineEnd = text.find('\n', i);
        // The last line may lack its line feed; it then ends at the end of the text.
        if (lineEnd == std::string::npos)
            lineEnd = n;
        // Only the first character of the line is tested. A semicolon further along stays part of
        // its token, which the $BASE$ lists need as their separator.
        if (text[i] == ';') {
            i = lineEnd + 1;
            continue;
        }
        std::size_t k = i;
        while (k < lineEnd) {
            char c = text[k];
            if (isBlank(c)) {
                ++k;
            } else if (c == '[' || c == ']') {
                out.emplace_back(text.data() + k, 1);
                ++k;
            } else {
                std::size_t start = k;
                // A bracket ends a token even without a blank before it, so [SRV1] gives the three
                // tokens "[", "SRV1" and "]" that findSection looks for.
                while (k < lineEnd && !isBlank(text[k]) && text[k] != '[' && text[k] != ']')
                    ++k;
                out.emplace_back(text.data() + start, k - start);
            }
        }
        i = lineEnd + 1;
    }
    return out;
}

void postInterfaces(uint16_t message, std::string_view name = {})
{
    if (name.empty()) {
        baseConnPostError(BASE_ERR_GENERAL, message);
        return;
    }
    std::u16string wide(name.begin(), name.end());
    baseConnPostError(BASE_ERR_GENERAL, message, wide.c_str());
}

// The entries of a section, or VO_FAIL after 1239.
VoStatus findSection(const Tokens& tokens, std::string wanted, Tokens& entries)
{
    // Tokens hold no blanks, so a server name padded at its end could not match without this.
    while (!wanted.empty() && wanted.back() == ' ')
        wanted.pop_back();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] != "[")
            continue;
        // A header must be exactly "[", one name, "]". The check runs on each header up to the
        // wanted one, so a malformed header before it ends the search, while one after it is not
        // reached.
        if (i + 2 >= tokens.size() || tokens[i + 2] != "]" || tokens[i + 1] == "[" || tokens[i + 1] == "]") {
            postInterfaces(SYB_MSG_INTERFACES_SECTION, wanted);
            return VO_FAIL;
        }
        // The first section of that name wins. The comparison is exact, and works in any case only
        // because sybParseInterfaces upper-cases both the text and the name.
        if (tokens[i + 1] == wanted) {
            entries.clear();
            // The entries run to the next "[" or the end of the file. A section without entries
            // still returns VO_OK; parseQueries then reports the absent QUERY=.
            for (std::size_t k = i + 3; k < tokens.size() && tokens[k] != "["; ++k)
                entries.push_back(tokens[k]);
            return VO_OK;
        }
        // Moves to the "]", and the loop's own step goes past it, so the name is not looked at
        // again.
        i += 2;
    }
    // The same message as for a malformed header; readInterfacesFile looks for it to replace it
    // with a fuller one.
    postInterfaces(SYB_MSG_INTERFACES_SECTION, wanted);
    return VO_FAIL;
}

bool startsWith(std::string_view text, std::string_view head)
{
    return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

// One address "protocol,host,port[,SSL]" into a record on the list.
VoStatus parseAddress(std::string_view entry, VoArrayPVoid& list)
{
    uint32_t protocol = SYB_PROTOCOL_TCP;
    // Upper-case literals are enough, since the text was upper-cased before it was cut into
    // tokens. Only the start of the entry is compared.
    if (!startsWith(entry, "NLWNSCK") && !startsWith(entry, "TCP")) {
        postInterfaces(startsWith(entry, "NLMSNMP") || startsWith(entry, "NAMEPIPE") ? SYB_MSG_NAMED_PIPES
                                                                                     : SYB_MSG_INTERFACES_PROTOCOL);
        return VO_FAIL;
    }
    std::size_t first = entry.find(',');
    std::size_t second = first == std::string_view::npos ? first : entry.find(',', first + 1);
    // Refuses an entry with fewer than two commas, with an empty host (the commas side by side) or
    // with nothing after the second comma.
    if (first == std::string_view::npos || second == std::string_view::npos || second == first + 1 ||
        second + 1 >= entry.size()) {
        postInterfaces(SYB_MSG_INTERFACES_QUERY);
        return VO_FAIL;
    }
    std::string_view address = entry.substr(first + 1);
    std::size_t third = entry.find(',', second + 1);
    // In TCP,HOST,5000,SSL the commas are at 3, 8 and 13, so the address is the 13 - 3 - 1 = 9
    // characters from position 4, "HOST,5000". The record thus holds host and port with their
    // comma, and the fourth field only chooses the protocol.
    if (third != std::string_view::npos) {
        if (startsWith(entry.substr(third + 1), "SSL"))
            protocol = SYB_PROTOCOL_TLS;
        address = entry.substr(first + 1, third - first - 1);
    }
    // The added 1 is the terminator, which must fit in the record's fixed field as well.
    if (address.size() + 1 > SYB_ADDRESS_ROOM) {
        postInterfaces(SYB_MSG_ADDRESS_TOO_LONG);
        return VO_FAIL;
    }
    auto* record = static_cast<SybServerAddress*>(ramAlloc(sizeof(SybServerAddress)));
    if (record == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    std::memcpy(record->address, address.data(), address.size());
    record->address[address.size()] = 0;
    record->protocol = protocol;
    // The record belongs to this function until the append succeeds, and to the list afterwards;
    // hence the free on failure.
    if (list.append(record) != VO_OK) {
        ramFree(record);
        return VO_FAIL;
    }
    return VO_OK;
}

// Every QUERY= entry of a section, in file order.
VoStatus parseQueries(const Tokens& entries, VoArrayPVoid& list)
{
    // Tells a section without any QUERY= entry from one whose entries were read, as the list may
    // already hold records from before the call.
    bool any = false;
    for (std::string_view e : entries) {
        if (!startsWith(e, "QUERY="))
            continue;
        any = true;
        // Six is the length of "QUERY=".
        std::string_view value = e.substr(6);
        if (!startsWith(value, "$BASE$")) {
            if (parseAddress(value, list) != VO_OK)
                return VO_FAIL;
            continue;
        }
        // A list of entry names of the section, each holding one address.
        while (!value.empty()) {
            // With $BASE$00;$BASE$01 the first pass takes $BASE$00 and leaves $BASE$01; the second
            // finds no semicolon, takes the rest and empties value, which ends the loop. Empty
            // names, as from a doubled semicolon, are skipped.
            std::size_t cut = value.find(';');
            std::string_view name = value.substr(0, cut);
            value = cut == std::string_view::npos ? std::string_view() : value.substr(cut + 1);
            if (name.empty())
                continue;
            bool found = false;
            for (std::string_view candidate : entries) {
                // The "=" must follow the name directly, or $BASE$0 would also match the entry
                // $BASE$00=. The first entry of that name is used.
                if (candidate.size() > name.size() && startsWith(candidate, name) && candidate[name.size()] == '=') {
                    found = true;
                    if (parseAddress(candidate.substr(name.size() + 1), list) != VO_OK)
                        return VO_FAIL;
                    break;
                }
            }
            if (!found) {
                postInterfaces(SYB_MSG_INTERFACES_NAME);
                return VO_FAIL;
            }
        }
    }
    if (!any) {
        postInterfaces(SYB_MSG_INTERFACES_QUERY);
        return VO_FAIL;
    }
    return VO_OK;
}

// Changes only ASCII letters and leaves other bytes as they are, whatever the locale.
std::string upperCased(const char* text, std::size_t length)
{
    std::string out(text, length);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

} // namespace

VoStatus sybParseInterfaces(const char* text, std::size_t length, const char* serverName, VoArrayPVoid& primary,
                            VoArrayPVoid& failover)
{
    // Must outlive tokens, entries and other, which are all views into it. The whole text is
    // folded, so the addresses also reach the records in upper case.
    const std::string upper = upperCased(text, length);
    const std::string wanted = upperCased(serverName, std::strlen(serverName));
    const Tokens tokens = tokenize(upper);
    Tokens entries;
    if (findSection(tokens, wanted, entries) != VO_OK || parseQueries(entries, primary) != VO_OK)
        return VO_FAIL;
    // The failover server may be named by any entry of the section.
    for (std::string_view e : entries) {
        // Only the first HAFAILOVER= entry counts, and a section without one succeeds with the
        // failover list untouched. The lookup goes one level deep: a HAFAILOVER= in the failover
        // server's own section is not followed.
        if (!startsWith(e, "HAFAILOVER="))
            continue;
        Tokens other;
        if (findSection(tokens, std::string(e.substr(11)), other) != VO_OK || parseQueries(other, failover) != VO_OK)
            return VO_FAIL;
        break;
    }
    return VO_OK;
}

VoStatus SybConnection::locateInterfacesFile()
{
    // A server is given either by address or by its name in the file. The network address is put
    // on the list before this runs, so a filled list means that both were given.
    if (addresses.count() != 0) {
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_INTERFACES_WITH_ADDRESS);
        return VO_FAIL;
    }
    if (settings.interfacesFile == nullptr) {
        // The file beside the driver module.
        settings.interfacesFileGiven = 0;
        std::string path = baseModulePath();
        std::size_t slash = path.rfind('/');
        // The slash is kept for the file name to follow. A module path without a slash leaves the
        // bare name, which opens relative to the current directory.
        path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        path += "SQL.INI";
        VoStringW wide;
        if (wide.assignNarrow(path.data(), path.size(), 3) != VO_OK)
            return VO_FAIL;
        // The settings need a ramAlloc block of their own, because SybConnSettings::clear releases
        // the field with ramFree and wide ends with this block.
        auto* copy = static_cast<char16_t*>(ramAlloc((wide.length() + 1) * sizeof(char16_t)));
        if (copy == nullptr) {
            baseConnPostError(BASE_ERR_NO_MEMORY);
            return VO_FAIL;
        }
        std::memcpy(copy, wide.terminated(), (wide.length() + 1) * sizeof(char16_t));
        settings.interfacesFile = copy;
    }
    return readInterfacesFile();
}

VoStatus SybConnection::readInterfacesFile()
{
    VoStringW fileName, serverName;
    if (fileName.assign(settings.interfacesFile) != VO_OK || serverName.assign(settings.interfacesFileServerName) != VO_OK)
        return VO_FAIL;
    const char* path = fileName.toNarrow(3);
    if (path == nullptr)
        return VO_FAIL;
    std::string pathCopy = path;
    const char* name = serverName.toNarrow(1);
    if (name == nullptr)
        return VO_FAIL;
    std::string nameCopy = name;
    std::FILE* f = std::fopen(pathCopy.c_str(), "rb");
    std::string text;
    if (f != nullptr) {
        char buffer[4096];
        std::size_t got = 0;
        // Takes no more text once 16 MiB (16 << 20 = 16777216 bytes) are held, which bounds the
        // memory a wrongly named file can use.
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (std::size_t{16} << 20))
            text.append(buffer, got);
        std::fclose(f);
    }
    // A file that cannot be opened and one that yields no text get the same message.
    if (f == nullptr || text.empty()) {
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_INTERFACES_FILE, fileName.terminated());
        return VO_FAIL;
    }
    // The parser appends, so addresses from an earlier read must go first. This waits until the
    // text is in hand, so a file that cannot be read leaves the lists alone.
    freeAddresses();
    VoStatus st = sybParseInterfaces(text.data(), text.size(), nameCopy.c_str(), addresses, failoverAddresses);
    VoErrorList* list = VoErrorList::current();
    VoError* last = list != nullptr ? list->peekLast() : nullptr;
    // Only the unknown-section error is replaced; other parse errors stay as posted.
    if (st != VO_OK && last != nullptr && last->messageNumber() == SYB_MSG_INTERFACES_SECTION &&
        serverName.length() != 0) {
        // Say which form the file is read in, and name the file.
        voDropLastError();
        // Takes the text as read from the file, not the parser's upper-cased copy; the check folds
        // the words itself.
        VoError* e = basePostError(BASE_ERR_GENERAL, sybLooksLikeUnixInterfaces(text) ? SYB_MSG_INTERFACES_OTHER_FORM
                                                                                      : SYB_MSG_INTERFACES_NOT_LISTED);
        e->addParamW(serverName.terminated())->addParamW(fileName.terminated());
    }
    return st;
}

bool sybLooksLikeUnixInterfaces(const std::string& text)
{
    // A line whose first two words are "query tcp" or "master tcp", in any case.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find('\n', i);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> words;
        // Stops after two words, so the rest of a long line is not split.
        for (std::size_t k = i; k < end && words.size() < 2;) {
            while (k < end && isBlank(text[k]))
                ++k;
            std::size_t start = k;
            while (k < end && !isBlank(text[k]))
                ++k;
            // Blanks at the end of a line lead here with nothing collected, and must not count as
            // a word.
            if (k > start)
                words.push_back(upperCased(text.data() + start, k - start));
        }
        // A line such as "  query tcp ether dbhost 5000" gives QUERY and TCP and decides the
        // answer at once.
        if (words.size() == 2 && (words[0] == "QUERY" || words[0] == "MASTER") && words[1] == "TCP")
            return true;
        i = end + 1;
    }
    return false;
}
