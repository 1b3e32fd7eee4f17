// Build-time tool: turns the message files and the SQLSTATE file into the
// UTF-16 string table that the resource library serves by number.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// SQLSTATE strings use the ids below this number; message texts start at it.
constexpr unsigned long kFirstMessage = 149;

struct Entry {
    unsigned long number;
    std::u16string text;
    std::string where;
};

bool fail(const std::string& where, const std::string& what)
{
    std::fprintf(stderr, "%s: error: %s\n", where.c_str(), what.c_str());
    return false;
}

// Decodes one UTF-8 line into UTF-16, refusing malformed or overlong forms.
bool utf8ToUtf16(const std::string& in, std::u16string& out)
{
    std::size_t i = 0;
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        unsigned long cp;
        std::size_t extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else return false;
        if (i + extra >= in.size() && extra != 0)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            unsigned char t = static_cast<unsigned char>(in[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        static const unsigned long kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return true;
}

// Resolves the escapes \t, \n and \\ of a text column.
bool unescape(const std::string& in, std::string& out)
{
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out.push_back(in[i]);
            continue;
        }
        if (++i == in.size())
            return false;
        switch (in[i]) {
        case 't': out.push_back('\t'); break;
        case 'n': out.push_back('\n'); break;
        case '\\': out.push_back('\\'); break;
        default: return false;
        }
    }
    return true;
}

bool isSqlState(const std::u16string& t)
{
    if (t.size() != 5)
        return false;
    for (char16_t c : t)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z')))
            return false;
    return true;
}

// Reads one file of NUMBER<TAB>TEXT lines; blank lines and lines starting
// with '#' are skipped.
bool readFile(const char* path, bool sqlStates, std::vector<Entry>& entries)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return fail(path, "cannot open");
    std::string line;
    unsigned lineNo = 0;
    bool ok = true;
    int ch;
    bool more = true;
    while (ok && more) {
        line.clear();
        while ((ch = std::fgetc(f)) != EOF && ch != '\n')
            line.push_back(static_cast<char>(ch));
        more = ch != EOF;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::string where = std::string(path) + ":" + std::to_string(lineNo);
        std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) {
            ok = fail(where, "expected NUMBER<TAB>TEXT");
            break;
        }
        std::string num = line.substr(0, tab);
        if (num.find_first_not_of("0123456789") != std::string::npos || num.size() > 9) {
            ok = fail(where, "bad number '" + num + "'");
            break;
        }
        Entry e;
        e.number = std::strtoul(num.c_str(), nullptr, 10);
        e.where = where;
        std::string raw;
        if (!unescape(line.substr(tab + 1), raw)) {
            ok = fail(where, "bad escape (use \\t, \\n or \\\\)");
            break;
        }
        if (!utf8ToUtf16(raw, e.text)) {
            ok = fail(where, "text is not valid UTF-8");
            break;
        }
        if (sqlStates && (e.number >= kFirstMessage || !isSqlState(e.text)))
            ok = fail(where, "SQLSTATE ids are below 149 and their text is 5 characters 0-9 A-Z");
        else if (!sqlStates && e.number < kFirstMessage)
            ok = fail(where, "message numbers start at 149; lower numbers are SQLSTATE ids");
        else
            entries.push_back(std::move(e));
    }
    std::fclose(f);
    return ok;
}

// Writes the table under the names prefix + "Pool", "Entries" and
// "EntryCount" (each declared in res/ResTable.h).
bool writeTable(const char* path, std::vector<Entry>& entries, const std::string& prefix)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.number < b.number; });
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].number == entries[i - 1].number)
            return fail(entries[i].where, "number " + std::to_string(entries[i].number) +
                                               " already given at " + entries[i - 1].where);
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr)
        return fail(path, "cannot write");
    std::fprintf(f, "// Generated from res/sqlstates.txt and res/messages/*.txt; do not edit.\n");
    const char* p = prefix.c_str();
    std::fprintf(f, "#include \"res/ResTable.h\"\n\n");
    std::fprintf(f, "const char16_t %sPool[] = {\n", p);
    std::vector<unsigned long> offsets;
    unsigned long offset = 0;
    for (const Entry& e : entries) {
        offsets.push_back(offset);
        std::fprintf(f, "  ");
        for (char16_t u : e.text)
            std::fprintf(f, "0x%04X,", static_cast<unsigned>(u));
        std::fprintf(f, "0, // %lu\n", e.number);
        offset += e.text.size() + 1;
    }
    std::fprintf(f, "  0\n};\n\nconst ResEntry %sEntries[] = {\n", p);
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::fprintf(f, "  {%luu, %luu, %zuu},\n", entries[i].number, offsets[i], entries[i].text.size());
    std::fprintf(f, "  {0u, 0u, 0u}\n};\n\nconst unsigned %sEntryCount = %zuu;\n", p, entries.size());
    bool ok = std::fclose(f) == 0;
    if (!ok)
        std::remove(path);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // --prefix=NAME names the table's symbols (g_res, the resource
    // library's, by default).
    std::string prefix = "g_res";
    int first = 1;
    if (argc > 1 && std::string(argv[1]).rfind("--prefix=", 0) == 0) {
        prefix = argv[1] + 9;
        first = 2;
    }
    if (argc < first + 2 || prefix.empty()) {
        std::fprintf(stderr, "usage: %s [--prefix=NAME] OUT.cpp SQLSTATES.txt [MESSAGES.txt...] [--known MESSAGES.txt...]\n",
                     argv[0]);
        return 2;
    }
    // Message files after --known give their numbers only, each with an
    // empty text: the runtime's built-in table knows which messages exist
    // without carrying their texts.
    std::vector<Entry> entries;
    if (!readFile(argv[first + 1], true, entries))
        return 1;
    bool numbersOnly = false;
    for (int i = first + 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--known") {
            numbersOnly = true;
            continue;
        }
        std::size_t before = entries.size();
        if (!readFile(argv[i], false, entries))
            return 1;
        if (numbersOnly)
            for (std::size_t k = before; k < entries.size(); ++k)
                entries[k].text.clear();
    }
    return writeTable(argv[first], entries, prefix) ? 0 : 1;
}
