// The bulk load, verify and export dialogs of the setup. Each action saves
// the data source through the sheet's Apply, connects with Test Connect's
// connection by the data-source name, calls the driver's exported bulk
// entry point on that connection, reports through message boxes and
// disconnects.
#include "setup/SetupBulk.h"
#include "base/api/BaseApi.h"
#include "base/api/BaseBulkApi.h"
#include "base/conn/BaseStubConnection.h"
#include "setup/BaseSetup.h"
#include "setup/TestConnect.h"
#include "vo/VoResourceModule.h"
#include "vo/charset/VoCodePage.h"
#include "vo/dialog/VoDialogHelp.h"
#include "vo/text/VoChar.h"
#include "vo/text/VoNumber.h"
#include "vo/text/VoStr.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

namespace {

BulkDialogState g_state;       // zero at module load
VoWindow g_owner = nullptr;    // the owner the open dialog was given: the sheet

constexpr std::size_t kPathUnits = 261;
constexpr uint32_t kBulkCaption = 20175;

// Filter lists: pairs of description and pattern, each ended by a zero, the
// list by a second zero (the literal's own).
const char16_t kDataFilter[] = u"Load Files (*.csv)\0*.csv\0All Files (*.*)\0*.*\0";
const char16_t kConfigFilter[] = u"Configuration Files (*.xml)\0*.xml\0All Files (*.*)\0*.*\0";
const char16_t kLogFilter[] = u"Log Files (*.log)\0*.log\0All Files (*.*)\0*.*\0";
const char16_t kDiscardFilter[] = u"All Files (*.*)\0*.*\0";

// File-dialog flags: read files must exist (hide read-only, path and file
// must exist); written files may be new.
constexpr uint32_t kReadFileFlags = 0x1804;
constexpr uint32_t kWriteFileFlags = 0x804;

// The export dialog's code pages, each an IANA number (private numbers from
// 2000000000 for code pages without one), " - " and the name. 2000000939
// stands twice, for IBM-939 and for IBM-5035: the list is kept as it has
// always been shown, and selecting by number picks the first of the two.
const char kCodePages[] =
    "2026 - Big5,18 - euc-jp,38 - euc-kr,2025 - gb2312,113 - GBK,2085 - hz-gb-2312,2028 - IBM037,"
    "2030 - IBM273,2033 - IBM277,2034 - IBM278,2035 - IBM280,2037 - IBM284,2038 - IBM285,2039 - IBM290,"
    "2040 - IBM297,2041 - IBM420,2043 - IBM424,2011 - IBM437,2044 - IBM500,2087 - IBM775,2009 - IBM850,"
    "2010 - IBM852,2046 - IBM855,2047 - IBM857,2089 - IBM00858,2048 - IBM860,2049 - IBM861,"
    "2000000862 - IBM862,2050 - IBM863,2051 - IBM864,2052 - IBM865,2086 - IBM866,2054 - IBM869,"
    "2055 - IBM870,2056 - IBM871,2000000939 - IBM-939,2000000943 - IBM-943_P14A-2000,2063 - IBM1026,"
    "2091 - IBM01140,2092 - IBM01141,2093 - IBM01142,2094 - IBM01143,2095 - IBM01144,2096 - IBM01145,"
    "2097 - IBM01146,2098 - IBM01147,2099 - IBM01148,2100 - IBM01149,2000000930 - IBM-4396,"
    "2000005026 - IBM-5026,2000000939 - IBM-5035,39 - iso-2022-jp,37 - iso-2022-kr,4 - iso-8859-1,"
    "5 - iso-8859-2,6 - iso-8859-3,7 - iso-8859-4,8 - iso-8859-5,10 - iso-8859-7,11 - iso-8859-8,"
    "12 - iso-8859-9,109 - iso-8859-13,111 - iso-8859-15,2084 - koi8-r,2000000036 - KS_C_5601,"
    "2027 - MACINTOSH,17 - Shift_JIS,3 - us-ascii,1013 - UTF-16BE,1014 - UTF-16LE,106 - UTF-8,"
    "2000000038 - windows-874,2250 - windows-1250,2251 - windows-1251,2252 - windows-1252,"
    "2253 - windows-1253,2254 - windows-1254,2255 - windows-1255,2256 - windows-1256,2257 - windows-1257,"
    "2258 - windows-1258";

// Which shared text each control of the dialogs edits.
struct BulkField {
    uint16_t control;
    char16_t* text;
    std::size_t units;
};

#define BULK_FIELD(id, member) {id, g_state.member, std::size(g_state.member)}
const BulkField kFields[] = {
    BULK_FIELD(721, errorTolerance), BULK_FIELD(722, warningTolerance), BULK_FIELD(723, loadStart),
    BULK_FIELD(724, loadCount),      BULK_FIELD(713, readBufferSize),   BULK_FIELD(716, tableName),
    BULK_FIELD(714, dataFile),       BULK_FIELD(717, configFile),       BULK_FIELD(725, logFile),
    BULK_FIELD(727, discardFile),    BULK_FIELD(719, codePage),
};
#undef BULK_FIELD

const BulkField* fieldOf(uint16_t control)
{
    for (const BulkField& f : kFields)
        if (f.control == control)
            return &f;
    return nullptr;
}

// Copies text into a field, cut to its room.
void setField(char16_t* field, std::size_t units, const char16_t* text)
{
    std::size_t n = 0;
    while (text[n] != 0 && n + 1 < units) {
        field[n] = text[n];
        ++n;
    }
    field[n] = 0;
}

void showFields(VoWindow window, std::initializer_list<uint16_t> controls)
{
    for (uint16_t id : controls)
        if (const BulkField* f = fieldOf(id))
            winSetDlgItemTextW(window, id, f->text);
}

void readFields(VoWindow window, std::initializer_list<uint16_t> controls)
{
    for (uint16_t id : controls)
        if (const BulkField* f = fieldOf(id))
            winGetDlgItemTextW(window, id, f->text, f->units);
}

BaseSetup* setupOf(VoWindow window)
{
    return static_cast<BaseSetup*>(winGetHandleProp(window));
}

// When the data file changed, an empty configuration or log file name
// becomes the data file's name without a final ".csv" (any case, names of
// five characters or more) followed by ".xml" or ".log". A name that would
// not fit its field is not proposed.
void deriveNames(VoWindow window)
{
    BulkDialogState& s = g_state;
    if (wcsEqual(s.dataFile, s.previousDataFile))
        return;
    std::size_t n = wcsLen(s.dataFile);
    if (n >= 5 && wcsEqualNoCase(s.dataFile + n - 4, u".csv"))
        n -= 4;
    auto derive = [&](char16_t* field, const char16_t* extension, uint16_t control) {
        if (field[0] != 0 || n + 4 >= kPathUnits)
            return;
        std::memcpy(field, s.dataFile, n * sizeof(char16_t));
        std::memcpy(field + n, extension, 5 * sizeof(char16_t));
        winSetDlgItemTextW(window, control, field);
    };
    derive(s.configFile, u".xml", 717);
    derive(s.logFile, u".log", 725);
}

// The file dialog for a field: the chosen path goes into the control and
// its field; false when cancelled (nothing changes).
bool browse(VoWindow window, uint16_t control, const char16_t* filter, uint32_t titleId, uint32_t flags)
{
    const BulkField* f = fieldOf(control);
    char16_t title[VO_RESOURCE_STRING_UNITS];
    if (f == nullptr || winLoadResourceStringW(title, titleId) == 0)
        return false;
    char16_t path[kPathUnits];
    winGetDlgItemTextW(window, control, path, kPathUnits);
    if (voGetOpenFileNameW(window, title, filter, flags, path, kPathUnits) == 0)
        return false;
    winSetDlgItemTextW(window, control, path);
    setField(f->text, f->units, path);
    return true;
}

// A field that must hold a decimal number: its message when it does not.
struct NumberCheck {
    const char16_t* text;
    bool isSigned;
    uint32_t messageId;
};

// Checks in order; the first failure shows its message in a box owned by
// the dialog. False when a check failed or a text could not be loaded.
bool checkNumbers(VoWindow window, const char16_t* caption, std::initializer_list<NumberCheck> checks)
{
    for (const NumberCheck& c : checks) {
        VoErrorListScope quiet;
        uint32_t u = 0;
        int32_t i = 0;
        bool ok = c.isSigned ? wcsParseI32(c.text, &i) == VO_OK : wcsParseU32(c.text, &u) == VO_OK;
        if (ok)
            continue;
        char16_t text[VO_RESOURCE_STRING_UNITS];
        if (winLoadResourceStringW(text, c.messageId) != 0)
            voMessageBoxW(window, text, caption, VO_MB_OK);
        return false;
    }
    return true;
}

// The value of a checked number, as the entry points take it.
SQLINTEGER numberOf(const char16_t* text, bool isSigned)
{
    VoErrorListScope quiet;
    if (isSigned) {
        int32_t i = 0;
        wcsParseI32(text, &i);
        return i;
    }
    uint32_t u = 0;
    wcsParseU32(text, &u);
    return static_cast<SQLINTEGER>(u);
}

// The code-page field cut at its first blank as a signed number; an empty
// field is the machine's ANSI code page. False when it does not parse.
bool currentCodePage(int32_t* codePage)
{
    char16_t number[std::size(g_state.codePage)];
    setField(number, std::size(number), g_state.codePage);
    for (char16_t& c : number)
        if (c == u' ') {
            c = 0;
            break;
        }
    if (g_state.codePage[0] == 0) {
        *codePage = voCodePageFromWindows(static_cast<int32_t>(voAnsiCodePage()));
        return true;
    }
    VoErrorListScope quiet;
    return wcsParseI32(number, codePage) == VO_OK;
}

void invalidCodePage(VoWindow window)
{
    voMessageBoxW(window, u"Invalid code page", u"Error", VO_MB_OK);
}

// Fills the code-page list and selects the first item of that number.
void fillCodePages(VoWindow window, int32_t codePage)
{
    char16_t item[64];
    bool selected = false;
    for (const char* p = kCodePages; *p != 0;) {
        while (*p == ' ')
            ++p;
        std::size_t n = 0;
        for (; p[n] != 0 && p[n] != ','; ++n)
            if (n + 1 < std::size(item))
                item[n] = static_cast<char16_t>(static_cast<unsigned char>(p[n]));
        item[n < std::size(item) ? n : std::size(item) - 1] = 0;
        voComboAddString(window, 719, item);
        char16_t number[16];
        std::size_t k = 0;
        while (k + 1 < std::size(number) && item[k] != 0 && item[k] != u' ') {
            number[k] = item[k];
            ++k;
        }
        number[k] = 0;
        int32_t value = 0;
        VoErrorListScope quiet;
        if (!selected && wcsParseI32(number, &value) == VO_OK && value == codePage) {
            voComboSelectString(window, 719, item);
            selected = true;
        }
        p += n;
        if (*p == ',')
            ++p;
    }
}

// The diagnostics of the driver's connection handle in one box.
void showConnectionErrors(SQLHDBC connection, VoWindow owner)
{
    BaseErrorList& list = baseStubOf(connection)->diagnostics;
    if (list.recordCount() != 0)
        list.showMessageBox(owner);
}

// The common action: save, connect by the data-source name, run the call
// with the driver's connection handle, report and disconnect. afterErrors
// runs after the diagnostics of a result that is not SQL_SUCCESS.
template <typename Call, typename AfterErrors>
void runAction(VoWindow window, const char16_t* caption, uint32_t successId, bool disconnectAfterFailedConnect,
               Call call, AfterErrors afterErrors)
{
    BaseSetup* setup = setupOf(window);
    char16_t success[VO_RESOURCE_STRING_UNITS];
    if (setup == nullptr || winLoadResourceStringW(success, successId) == 0)
        return;
    TestConnectContext context(setup);
    context.ownerWindow = window;
    setup->useDataSourceName = 1;
    if (g_owner != nullptr)
        voSendMessage(g_owner, VO_WM_COMMAND, voMakeCommand(VO_SHEET_APPLY, VO_BN_CLICKED), 0);
    if (testConnect(context, TEST_CONNECT) == 1) {
        SQLRETURN r = call(context.connection);
        if (SQL_SUCCEEDED(r))
            voMessageBoxW(nullptr, success, caption, VO_MB_OK);
        if (r != SQL_SUCCESS) {
            showConnectionErrors(context.connection, window);
            afterErrors();
        }
        testConnect(context, TEST_DISCONNECT);
    } else if (disconnectAfterFailedConnect) {
        testConnect(context, TEST_DISCONNECT);
    }
    setup->useDataSourceName = 0;
}

SQLWCHAR* wide(char16_t* text)
{
    return reinterpret_cast<SQLWCHAR*>(text);
}

// The file name argument: null for an empty field.
SQLWCHAR* fileArgument(char16_t* text)
{
    return text[0] != 0 ? wide(text) : nullptr;
}

void loadAction(VoWindow window)
{
    readFields(window, {716, 714, 717, 725, 727, 721, 722, 723, 724, 713});
    char16_t caption[VO_RESOURCE_STRING_UNITS];
    if (winLoadResourceStringW(caption, kBulkCaption) == 0)
        return;
    BulkDialogState& s = g_state;
    // The batch size is only checked: the load takes the data source's.
    if (!checkNumbers(window, caption,
                      {{s.batchSize, false, 20182},
                       {s.readBufferSize, false, 20183},
                       {s.errorTolerance, true, 20184},
                       {s.warningTolerance, true, 20185},
                       {s.loadStart, false, 20186},
                       {s.loadCount, false, 20187}}))
        return;
    runAction(
        window, caption, 20177, true,
        [&s](SQLHDBC connection) {
            return LoadTableFromFileW(connection, wide(s.tableName), fileArgument(s.dataFile),
                                      numberOf(s.errorTolerance, true), numberOf(s.warningTolerance, true),
                                      fileArgument(s.configFile), fileArgument(s.logFile),
                                      fileArgument(s.discardFile), numberOf(s.loadStart, false),
                                      numberOf(s.loadCount, false), numberOf(s.readBufferSize, false));
        },
        [] {});
}

void verifyAction(VoWindow window)
{
    readFields(window, {717, 716});
    char16_t caption[VO_RESOURCE_STRING_UNITS];
    if (winLoadResourceStringW(caption, kBulkCaption) == 0)
        return;
    BulkDialogState& s = g_state;
    char16_t messages[4096];
    messages[0] = 0;
    runAction(
        window, caption, 20179, false,
        [&s, &messages](SQLHDBC connection) {
            SQLINTEGER count = 0;
            return ValidateTableFromFileW(connection, wide(s.tableName), fileArgument(s.configFile),
                                          wide(messages), static_cast<SQLINTEGER>(std::size(messages)), &count);
        },
        [&messages] {
            char16_t title[256];
            if (voLoadMessageW(kBulkCaption, title, std::size(title)) == 0)
                return;
            if (messages[0] != 0)
                voMessageBoxW(nullptr, messages, title, VO_MB_OK);
        });
}

void exportAction(VoWindow window)
{
    readFields(window, {714, 716, 725, 721, 722, 719});
    char16_t caption[VO_RESOURCE_STRING_UNITS];
    if (winLoadResourceStringW(caption, kBulkCaption) == 0)
        return;
    BulkDialogState& s = g_state;
    int32_t codePage = 0;
    if (s.codePage[0] == 0 || !currentCodePage(&codePage)) {
        invalidCodePage(window);
        return;
    }
    if (!checkNumbers(window, caption, {{s.errorTolerance, true, 20184}, {s.warningTolerance, true, 20185}}))
        return;
    runAction(
        window, caption, 20181, false,
        [&s, codePage](SQLHDBC connection) {
            return ExportTableToFileW(connection, wide(s.tableName), fileArgument(s.dataFile), codePage,
                                      numberOf(s.errorTolerance, true), numberOf(s.warningTolerance, true),
                                      fileArgument(s.logFile));
        },
        [] {});
}

// A browse button: the field it fills, its file dialog and where the
// focus goes after a choice (0 stays).
struct BrowseButton {
    uint16_t button;
    uint16_t target;
    const char16_t* filter;
    uint32_t titleId;
    uint32_t flags;
    uint16_t focusAfter;
};

// What tells the three dialogs apart.
struct BulkDialogKind {
    const char* helpTopic;
    std::initializer_list<uint16_t> storedOnClose;
    std::initializer_list<uint16_t> readOnLeave;   // fields taken when they lose the focus
    std::initializer_list<BrowseButton> browseButtons;
    uint16_t action;
    void (*run)(VoWindow);
};

const BulkDialogKind kLoadDialog = {
    "sybbulkloadtable",
    {716, 714, 717, 725, 727, 721, 722, 723, 724, 713},
    {714, 717, 725},
    {{715, 714, kDataFilter, 20176, kReadFileFlags, 717},
     {718, 717, kConfigFilter, 20178, kReadFileFlags, 725},
     {726, 725, kLogFilter, 20188, kWriteFileFlags, 727},
     {728, 727, kDiscardFilter, 20189, kWriteFileFlags, 0}},
    709,
    loadAction,
};
const BulkDialogKind kVerifyDialog = {
    "sybbulkverify", {716, 717}, {}, {{718, 717, kConfigFilter, 20178, kReadFileFlags, 716}}, 710, verifyAction,
};
const BulkDialogKind kExportDialog = {
    "sybbulkexporttable",
    {716, 714, 725, 721, 722, 719},
    {714, 725},
    {{715, 714, kDataFilter, 20180, kWriteFileFlags, 725}, {726, 725, kLogFilter, 20188, kWriteFileFlags, 0}},
    711,
    exportAction,
};

bool contains(std::initializer_list<uint16_t> ids, uint16_t id)
{
    for (uint16_t i : ids)
        if (i == id)
            return true;
    return false;
}

// A browse button pressed. For the data file the previous data file is
// first its text, and a choice proposes the other names.
void pressBrowse(VoWindow window, const BrowseButton& b)
{
    if (b.target == 714)
        winGetDlgItemTextW(window, 714, g_state.previousDataFile, kPathUnits);
    if (!browse(window, b.target, b.filter, b.titleId, b.flags))
        return;
    if (b.focusAfter != 0)
        voSetDlgFocus(window, b.focusAfter);
    if (b.target == 714)
        deriveNames(window);
}

// What the three dialogs share: init (the setup in "Handle", the owner
// remembered; the dialog's own init follows), help, the close button, a
// field losing the focus, the browse buttons and the action.
intptr_t bulkDialogMessage(const BulkDialogKind& kind, VoWindow window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam)
{
    if (message == VO_WM_INITDIALOG) {
        winSetHandleProp(window, reinterpret_cast<void*>(lParam));
        g_owner = voGetParentWindow(window);
        return 0;
    }
    if (message != VO_WM_COMMAND)
        return 0;
    uint16_t id = voLoWord(wParam);
    uint16_t notification = voHiWord(wParam);
    if (notification == VO_EN_KILLFOCUS) {
        if (contains(kind.readOnLeave, id)) {
            readFields(window, {id});
            if (id == 714)
                deriveNames(window);
        }
        return 1;
    }
    if (notification != VO_BN_CLICKED)
        return 0;
    if (id == 9) {
        if (BaseSetup* setup = setupOf(window))
            voDisplayHelpW(setup->driverDescription, kind.helpTopic, "ODBC");
        return 1;
    }
    if (id == VO_IDCANCEL) {
        readFields(window, kind.storedOnClose);
        winRemoveHandleProp(window);
        voEndDialog(window, 0);
        return 1;
    }
    if (id == kind.action) {
        kind.run(window);
        return 1;
    }
    for (const BrowseButton& b : kind.browseButtons)
        if (b.button == id) {
            pressBrowse(window, b);
            return 1;
        }
    return 0;
}

} // namespace

BulkDialogState& bulkDialogState()
{
    return g_state;
}

void bulkPageInit()
{
    setField(g_state.errorTolerance, std::size(g_state.errorTolerance), u"-1");
    setField(g_state.warningTolerance, std::size(g_state.warningTolerance), u"-1");
    setField(g_state.loadStart, std::size(g_state.loadStart), u"1");
    setField(g_state.loadCount, std::size(g_state.loadCount), u"4294967295");
    setField(g_state.readBufferSize, std::size(g_state.readBufferSize), u"2048");
}

bool bulkPageCommand(VoWindow page, VoWindow sheet, uint16_t id, void* setup)
{
    VoDialogProc procedure = nullptr;
    uint32_t templateId = 0;
    switch (id) {
    case 709:
        winGetDlgItemTextW(page, 712, g_state.batchSize, std::size(g_state.batchSize));
        procedure = bulkLoadDialogProc;
        templateId = 15;
        break;
    case 710:
        procedure = bulkVerifyDialogProc;
        templateId = 16;
        break;
    case 711:
        procedure = bulkExportDialogProc;
        templateId = 17;
        break;
    default:
        return false;
    }
    dllDialogBox(sheet, templateId, procedure, reinterpret_cast<intptr_t>(setup));
    return true;
}

intptr_t bulkLoadDialogProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    intptr_t r = bulkDialogMessage(kLoadDialog, window, message, wParam, lParam);
    if (message == VO_WM_INITDIALOG) {
        showFields(window, {721, 722, 723, 724, 713, 716, 714});
        setField(g_state.previousDataFile, kPathUnits, g_state.dataFile);
        showFields(window, {717, 725, 727});
        voSetDlgFocus(window, 716);
    }
    return r;
}

intptr_t bulkVerifyDialogProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    intptr_t r = bulkDialogMessage(kVerifyDialog, window, message, wParam, lParam);
    if (message == VO_WM_INITDIALOG) {
        voSetDlgFocus(window, 716);
        showFields(window, {716, 717});
    }
    return r;
}

intptr_t bulkExportDialogProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    intptr_t r = bulkDialogMessage(kExportDialog, window, message, wParam, lParam);
    if (message == VO_WM_INITDIALOG) {
        int32_t codePage = 0;
        if (!currentCodePage(&codePage)) {
            invalidCodePage(window);
            return r;
        }
        fillCodePages(window, codePage);
        showFields(window, {716, 714, 725, 721, 722});
    }
    return r;
}
