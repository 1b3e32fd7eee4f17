// One run of ConfigDSN over the setup attribute table: values from the
// attribute list, the profile or the defaults; the controls of a page; the
// data source written, or the connection string of output-string mode.
#include "setup/BaseSetup.h"
#include "base/conn/BaseKeywords.h"
#include "setup/SetupInstaller.h"
#include "setup/SetupText.h"
#include "vo/VoResourceModule.h"
#include "vo/file/VoFile.h"
#include "vo/profile/VoProfile.h"
#include "vo/text/VoChar.h"
#include "vo/text/VoScramble.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoValueParser.h"

#include <odbcinst.h>

#include <cstring>
#include <string>

namespace {

// Loads one value per table row, lets a dialog change the values and stores the result.
// parseAttributes has to run first: it fills the values and both names that the other methods
// read, and without an owner window it also finishes the request. With a window, fillControls
// shows the values, and checkAndSave takes them back through readControls and passes them to
// writeDataSource or buildOutputString. Failures gather in errorList beside the first refusal code
// until reportRefusal hands them on. The bits in flags tell the destructor what it has to release.
constexpr const char16_t* kOdbcIni = u"ODBC.INI";
constexpr std::size_t kReadUnits = 512;

// Null counts as an empty text, so callers can pass optional strings unchecked.
std::size_t length(const char16_t* text)
{
    return text != nullptr ? std::char_traits<char16_t>::length(text) : 0;
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// The units of a list up to its double zero, looking at no more than limit
// units; a list cut by the limit keeps only its whole pairs.
std::size_t measureList(const char16_t* list, std::size_t limit)
{
    // For A=1, zero, B=2, zero, zero the zero at index 7 is followed by another, so the result is
    // 7. With a limit of 6 the loop ends inside the second pair and the result is 3, the end of
    // A=1.
    std::size_t lastPairEnd = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        if (list[i] != 0)
            continue;
        if (i == 0 || list[i - 1] == 0)
            return i == 0 ? 0 : i - 1;
        lastPairEnd = i;
        // The next unit is looked at only while it lies inside the limit, so nothing beyond the
        // limit is read.
        if (i + 1 < limit && list[i + 1] == 0)
            return i;
    }
    return lastPairEnd;
}

// The first decimal digits of a list value followed by " - ": the length of
// the digits, or 0.
std::size_t choiceNumberLength(const char16_t* value)
{
    // "2 - Name" gives 1 because a minus follows the digit after blanks. "5000" gives 0, which
    // tells writeDataSource to leave a plain number as it is.
    std::size_t n = 0;
    while (value[n] >= u'0' && value[n] <= u'9')
        ++n;
    if (n == 0)
        return 0;
    std::size_t p = n;
    while (isBlank(value[p]))
        ++p;
    return value[p] == u'-' ? n : 0;
}

// The whole number a value starts with (after blanks), or -1 when it does
// not start with digits.
long leadingNumber(const char16_t* value)
{
    std::size_t i = 0;
    while (isBlank(value[i]))
        ++i;
    // The first digit replaces the -1, so "0" gives 0 while "abc" stays -1. The bound stops the
    // loop once n has six digits, which keeps it from overflowing: "1234567" ends as 123456.
    long n = -1;
    for (; value[i] >= u'0' && value[i] <= u'9' && n < 100000; ++i)
        n = (n < 0 ? 0 : n * 10) + (value[i] - u'0');
    return n;
}

// Whether a list row's value names one of its choices by number.
bool isChoice(const char16_t* choices, const char16_t* value)
{
    // Only the numbers are compared. With the choices "0 - No,1 - Yes" the values "1", "01" and "1
    // - Yes" are all found, while "2" and "Yes" are not.
    const long wanted = leadingNumber(value);
    if (wanted < 0)
        return false;
    for (const char16_t* item = choices; *item != 0;) {
        if (leadingNumber(item) == wanted)
            return true;
        // Skips the rest of this choice and its comma. A comma inside the wording of a choice
        // would therefore start a new item.
        while (*item != 0 && *item != u',')
            ++item;
        if (*item == u',')
            ++item;
    }
    return false;
}

// Whether an edit row holds a number: its default is one.
bool isNumberRow(const BaseSetupAttribute& a)
{
    if (a.kind != SETUP_KIND_EDIT || a.defaultValue[0] == 0)
        return false;
    // A default of "30" or "-1" makes the row numeric; an empty default, a lone minus or "30s"
    // does not.
    std::size_t i = a.defaultValue[0] == u'-' ? 1 : 0;
    if (a.defaultValue[i] == 0)
        return false;
    for (; a.defaultValue[i] != 0; ++i)
        if (a.defaultValue[i] < u'0' || a.defaultValue[i] > u'9')
            return false;
    return true;
}

// Whether a value is a whole number, a minus allowed, blanks around it.
bool isWholeNumber(const char16_t* value)
{
    std::size_t i = 0;
    while (isBlank(value[i]))
        ++i;
    if (value[i] == u'-' || value[i] == u'+')
        ++i;
    std::size_t digits = 0;
    for (; value[i] >= u'0' && value[i] <= u'9'; ++i)
        ++digits;
    while (isBlank(value[i]))
        ++i;
    // The final test for the terminator refuses trailing text: " -15 " passes, "15s" does not. At
    // least one digit is needed and at most ten are allowed.
    return digits > 0 && digits <= 10 && value[i] == 0;
}

} // namespace

// The driver description, the list and the table are kept as pointers, not copied, so the caller
// must keep them alive as long as this object, unless an ownership flag is set later.
BaseSetup::BaseSetup(VoWindow owner, uint16_t request_, const char16_t* driver, const char16_t* list,
                     const BaseSetupAttribute* table_, uint16_t rows)
    : ownerWindow(owner), request(request_), driverDescription(driver), attributeList(list), table(table_),
      rowCount(rows)
{
    // The password key depends on the driver description. writeDataSource stores passwords with it
    // and fillControls reads them back with it, so both need the same description.
    passwordKey.read(driverDescription);
}

// Also cleans up after a parseAttributes that stopped halfway: each resource is released only if
// its pointer or its flag says that it was acquired.
BaseSetup::~BaseSetup()
{
    // The animation thread is told to stop and joined before anything is freed, so it cannot
    // outlive the object it belongs to.
    if (iconAnimation.thread.joinable()) {
        iconAnimation.stop.store(1);
        iconAnimation.thread.join();
    }
    ramFree(startingName);
    ramFree(currentName);
    if (values != nullptr) {
        for (uint16_t i = 0; i < rowCount; ++i)
            ramFree(values[i]);
        ramFree(values);
    }
    // The table is freed only after selectTranslator has replaced the caller's table with a copy
    // on the heap. Its strings go first, because they are reached through the array.
    if ((flags & SETUP_TABLE_OWNED) != 0) {
        for (uint16_t i = 0; i < rowCount; ++i) {
            ramFree(const_cast<char16_t*>(table[i].key));
            ramFree(const_cast<char16_t*>(table[i].shortKey));
            ramFree(const_cast<char16_t*>(table[i].choices));
            ramFree(const_cast<char16_t*>(table[i].defaultValue));
        }
        ramFree(const_cast<BaseSetupAttribute*>(table));
    }
    if ((flags & SETUP_LIST_OWNED) != 0)
        ramFree(const_cast<char16_t*>(attributeList));
    if ((flags & SETUP_ERRORS_PUSHED) != 0) {
        errorList->clear();
        VoErrorList::popCurrent();
        delete errorList;
    }
    // The task was acquired first in parseAttributes and is given back last, after the lists and
    // buffers used under it.
    if ((flags & SETUP_TASK_STARTED) != 0)
        voTaskTerm();
}

int BaseSetup::rowOf(const char16_t* key) const
{
    // Keys are compared without regard to case and the first match wins; -1 means that no row has
    // the key.
    for (uint16_t i = 0; i < rowCount; ++i)
        if (wcsEqualNoCase(table[i].key, key))
            return i;
    return -1;
}

VoStatus BaseSetup::setValue(int row, const char16_t* text, std::size_t units)
{
    // The copy is made before the old value is freed. A failed allocation thus keeps the old
    // value, and text may point into the value being replaced. Null text is stored as an empty
    // string.
    char16_t* copy = ramDupWcsN(text != nullptr ? text : u"", text != nullptr ? units : 0);
    if (copy == nullptr)
        return VO_FAIL;
    ramFree(values[row]);
    values[row] = copy;
    return VO_OK;
}

VoStatus BaseSetup::readProfileValue(int row)
{
    const BaseSetupAttribute& a = table[row];
    VoStringW text;
    std::size_t n = setupGetProfileString(currentName, a.key, a.defaultValue, text, kOdbcIni);
    // An entry that is present but empty reads as the default too, because only the length is
    // tested.
    if (n == 0)
        return setValue(row, a.defaultValue, length(a.defaultValue));
    return setValue(row, text.text(), n);
}

// ---------------------------------------------------------------------------
// The attribute list.

int BaseSetup::parseAttributes(int* showDialog)
{
    *showDialog = 0;
    // From here a failure just returns 0 and leaves the cleanup to the destructor. Call this once
    // per object, since a second run would overwrite the pointers acquired by the first.
    if (voTaskAcquire() != VO_OK)
        return 0;
    flags |= SETUP_TASK_STARTED;
    if (attributeList == nullptr) {
        // Four bytes hold two zero units, which is an empty double-zero list.
        auto* empty = static_cast<char16_t*>(ramAlloc(4));
        if (empty == nullptr)
            return 0;
        empty[0] = empty[1] = 0;
        attributeList = empty;
        flags |= SETUP_LIST_OWNED;
    }
    errorList = new VoErrorList(nullptr, 1);
    if (errorList == nullptr)
        return 0;
    // errorList must be the current list before the first refusal, since reportRefusal reads the
    // errors from it. If the push fails it is deleted here, because the destructor touches it only
    // when SETUP_ERRORS_PUSHED is set.
    if (errorList->pushCurrent() != VO_OK) {
        delete errorList;
        errorList = nullptr;
        return 0;
    }
    flags |= SETUP_ERRORS_PUSHED;
    values = static_cast<char16_t**>(ramAlloc(sizeof(char16_t*) * (rowCount != 0 ? rowCount : 1)));
    if (values == nullptr)
        return 0;
    // Null means that a row has no value yet. The destructor walks all rows, so the array has to
    // be cleared before any later step can fail.
    std::memset(values, 0, sizeof(char16_t*) * (rowCount != 0 ? rowCount : 1));

    // A working copy of the list: at most the units the setup reads, cut
    // after its last whole pair, so that no value is read (and saved) cut.
    std::size_t units = measureList(attributeList, SETUP_ATTRIBUTE_UNITS);
    VoStringW list;
    if (list.assign(attributeList, units) != VO_OK)
        return 0;
    if (request == SETUP_CONFIGURE || request == SETUP_REMOVE) {
        // A second entry in parentheses is a note of the installer's, not a pair.
        uint32_t first = VoSubStringW(list.text(), list.length()).find(u'\0');
        // With DSN=a, zero, (note), zero, B=1, first is 5, start is 6 and end is 12. Units 5 to
        // 11, the separator and the note, are removed, which leaves DSN=a, zero, B=1.
        if (first < list.length()) {
            uint32_t start = first + 1;
            uint32_t end = VoSubStringW(list.text(), list.length()).find(u'\0', start);
            if (end > list.length())
                end = list.length();
            if (end > start + 1 && list.text()[start] == u'(' && list.text()[end - 1] == u')' &&
                list.replace(first, end - first, nullptr, 0) != VO_OK)
                return 0;
        }
    }
    VoValueParserW parser(VoSubStringW(list.terminated(), list.length()), u'\0', nullptr, 0);
    if (parser.parse() != VO_OK) {
        // The parser said where (a pair without '=', a key given twice).
        refuse(ODBC_ERROR_INVALID_KEYWORD_VALUE, SETUP_MSG_BAD_LIST);
        return 0;
    }

    VoStringW text;
    // Puts the unquoted value into out and returns a pointer that callers use only as a found
    // flag. Null means that the key is absent or that its value could not be unquoted.
    auto plain = [&](const char16_t* key, VoStringW& out) -> const VoSubStringW* {
        const VoSubStringW* v = parser.getValue(key);
        if (v == nullptr)
            return nullptr;
        out.setLength(0);
        return VoValueParserW::unquoteValue(*v, out) == VO_OK ? v : nullptr;
    };
    if (plain(u"DSN", text) != nullptr) {
        // The two names are separate copies because they part later: currentName follows the name
        // field, while startingName stays the name last known in the profile, so that a rename can
        // be recognised.
        startingName = ramDupWcsN(text.terminated(), text.length());
        currentName = ramDupWcsN(text.terminated(), text.length());
    } else {
        startingName = ramDupWcs(u"");
        currentName = ramDupWcs(u"");
    }
    if (startingName == nullptr || currentName == nullptr)
        return 0;
    if (parser.hasKey(u"SAVEFILE") || parser.hasKey(u"OutStrAddr")) {
        // Output-string mode is the driver's own request; an attribute list
        // never names where the setup writes.
        if (!outputMode()) {
            refuse(ODBC_ERROR_REQUEST_FAILED, SETUP_MSG_SAVEFILE_REFUSED);
            return 0;
        }
        if (plain(u"SAVEFILE", text) == nullptr)
            return 0;
        // In output-string mode currentName holds the SAVEFILE value instead of a data source
        // name; startingName keeps the DSN.
        ramFree(currentName);
        currentName = ramDupWcsN(text.terminated(), text.length());
        if (currentName == nullptr)
            return 0;
    }

    for (uint16_t i = 0; i < rowCount; ++i) {
        const BaseSetupAttribute& a = table[i];
        // The order of precedence is the long key, the short key, then the profile section of
        // currentName or, in output-string mode, the table default. This is why currentName has to
        // be settled before the loop.
        const VoSubStringW* found = plain(a.key, text);
        if (found == nullptr && a.shortKey[0] != 0)
            found = plain(a.shortKey, text);
        VoStatus st;
        if (found != nullptr)
            st = setValue(i, text.terminated(), text.length());
        else if (outputMode())
            st = setValue(i, a.defaultValue, length(a.defaultValue));
        else
            st = readProfileValue(i);
        if (st != VO_OK)
            return 0;
    }

    // A removal is settled before the owner window is looked at, so it never asks for a dialog.
    if (request == SETUP_REMOVE) {
        if (currentName[0] == 0)
            return refuse(ODBC_ERROR_INVALID_NAME, SETUP_MSG_NO_NAME);
        return setupRemoveDsnFromIni(currentName) ? 1 : refuse(ODBC_ERROR_REQUEST_FAILED, SETUP_MSG_REMOVE_FAILED);
    }
    if (ownerWindow != nullptr) {
        *showDialog = 1;
        return 1;
    }
    // Without a window nobody can correct the values, so the request is completed at once.
    if (outputMode())
        return buildOutputString(*outputString) == VO_OK ? 1 : 0;
    return writeDataSource();
}

// ---------------------------------------------------------------------------
// The profile.

int BaseSetup::refuse(uint32_t code, uint16_t message)
{
    // Posts the message with the current name as its parameter, if there is one. The result is 0
    // so that callers can write return refuse(...).
    VoError* e = voPostError(message);
    if (e != nullptr && currentName != nullptr)
        e->addParamW(currentName);
    // The first code is kept, so a later failure that follows from the first does not hide its
    // cause.
    if (refusalCode == 0)
        refusalCode = code;
    return 0;
}

void BaseSetup::reportRefusal()
{
    if (errorList == nullptr || !errorList->hasErrors())
        return;
    // All collected errors go out under this one code. The general code stands in when something
    // failed without passing through refuse.
    const uint32_t code = refusalCode != 0 ? refusalCode : ODBC_ERROR_REQUEST_FAILED;
    for (uint32_t i = 0; i < errorList->count(); ++i)
        if (VoError* e = errorList->element(i))
            setupPostInstallerError(code, e->getTextW());
}

bool BaseSetup::valuesAreTaken()
{
    // Stops at the first value that does not fit. Empty values pass, as do rows that are neither a
    // list with choices nor numeric by their default.
    for (uint16_t i = 0; i < rowCount; ++i) {
        const char16_t* v = values[i];
        if (v == nullptr || v[0] == 0)
            continue;
        const BaseSetupAttribute& a = table[i];
        const char16_t* takes = nullptr;
        if (a.kind == SETUP_KIND_LIST && a.choices[0] != 0 && !isChoice(a.choices, v))
            takes = a.choices;
        else if (isNumberRow(a) && !isWholeNumber(v))
            takes = u"a whole number";
        if (takes == nullptr)
            continue;
        // The data source is not written with a value the driver would refuse.
        voPostError(BASE_MSG_KEYWORD_VALUE)->addParamW(v)->addParamW(a.key)->addParamW(takes);
        if (refusalCode == 0)
            refusalCode = ODBC_ERROR_INVALID_KEYWORD_VALUE;
        return false;
    }
    return true;
}

int BaseSetup::writeDataSource()
{
    // All checks come before the first write, so a bad name or value leaves the profile as it was.
    if (currentName == nullptr || currentName[0] == 0)
        return refuse(ODBC_ERROR_INVALID_NAME, SETUP_MSG_NO_NAME);
    if (!setupValidDsn(currentName))
        return refuse(ODBC_ERROR_INVALID_NAME, SETUP_MSG_BAD_NAME);
    if (!valuesAreTaken())
        return 0;
    if (!setupWriteDsnToIni(currentName, driverDescription))
        return refuse(ODBC_ERROR_REQUEST_FAILED, SETUP_MSG_WRITE_FAILED);
    for (uint16_t i = 0; i < rowCount; ++i) {
        char16_t* v = values[i];
        if (v == nullptr)
            continue;
        const BaseSetupAttribute& a = table[i];
        if (a.kind == SETUP_KIND_COMBO || a.kind == SETUP_KIND_LIST) {
            // Only the number of a choice is stored: "2 - Name" is cut in place to "2". A combo
            // text without a minus after its number, such as "5000", is written whole.
            std::size_t digits = choiceNumberLength(v);
            if (digits != 0)
                v[digits] = 0;
        } else if (a.kind == SETUP_KIND_PASSWORD && v[0] != 0 && v[0] != VO_CRYPT_STORED_MARK) {
            VoStringW stored;
            // A value that already starts with the stored mark skips this branch, since scrambling
            // it a second time would lose the password.
            if (cryptStorePassword(v, length(v), stored, passwordKey.keyText()) != VO_OK ||
                setValue(i, stored.terminated(), stored.length()) != VO_OK)
                return 0;
            // setValue freed the buffer v pointed to, so v has to be fetched again before the
            // write.
            v = values[i];
        }
        if (!setupWriteProfileString(currentName, a.key, v, kOdbcIni))
            return refuse(ODBC_ERROR_REQUEST_FAILED, SETUP_MSG_WRITE_FAILED);
    }
    // A renamed data source loses its old section only once the new one is
    // whole, so a failed write leaves the old one in place. An Add renames
    // only what it saved itself: the name it was given may be another's.
    const bool ownsStartingName = request != SETUP_ADD || (flags & SETUP_SAVED) != 0;
    // Names that differ only in case count as the same data source; otherwise changing "Sales" to
    // "SALES" would remove the section just written.
    if (ownsStartingName && startingName[0] != 0 && !wcsEqualNoCase(startingName, currentName) &&
        !setupRemoveDsnFromIni(startingName))
        return refuse(ODBC_ERROR_REQUEST_FAILED, SETUP_MSG_REMOVE_FAILED);
    return 1;
}

// ---------------------------------------------------------------------------
// Controls.

VoStatus BaseSetup::fillControls(VoWindow dialog)
{
    winSetDlgItemTextW(dialog, 401, currentName);
    // The name field shows the SAVEFILE value in this mode, so it is locked.
    if (outputMode())
        voEnableDlgItem(dialog, 401, false);
    for (uint16_t i = 0; i < rowCount; ++i) {
        const BaseSetupAttribute& a = table[i];
        const char16_t* v = values[i] != nullptr ? values[i] : u"";
        // Rows without a control on this page are skipped, so the same call serves pages that show
        // different parts of the table.
        if (a.kind == SETUP_KIND_HIDDEN || !voDlgItemExists(dialog, a.controlId))
            continue;
        switch (a.kind) {
        case SETUP_KIND_EDIT:
            voLimitDlgItemText(dialog, a.controlId, a.maxLength);
            winSetDlgItemTextW(dialog, a.controlId, v);
            break;
        case SETUP_KIND_RADIO:
            // A radio row keeps in choices the single value its button stands for; the button is
            // checked when the row's value equals it.
            if (v[0] != 0 && wcsEqualNoCase(v, a.choices))
                voCheckDlgButton(dialog, a.controlId, true);
            break;
        case SETUP_KIND_CHECK:
            voCheckDlgButton(dialog, a.controlId, wcsEqual(v, u"1") != 0);
            break;
        case SETUP_KIND_LIST:
            // The choices have to be in the list before the current value can be selected among
            // them.
            setupForEachChoice(a.choices, [&](const char16_t* item, std::size_t n) {
                std::u16string text(item, n);
                voComboAddString(dialog, a.controlId, text.c_str());
            });
            voComboSelectString(dialog, a.controlId, v);
            break;
        case SETUP_KIND_COMBO:
            // Unlike a list row, a combo row gets only its selection here; no items are added.
            voComboSelectString(dialog, a.controlId, v);
            break;
        case SETUP_KIND_PASSWORD: {
            voLimitDlgItemText(dialog, a.controlId, a.maxLength);
            VoStringW plain;
            if (v[0] == VO_CRYPT_STORED_MARK) {
                if (cryptReadStoredPassword(v, length(v), plain, passwordKey.keyText()) != VO_OK)
                    return VO_FAIL;
            }
            winSetDlgItemTextW(dialog, a.controlId, plain.terminated());
            break;
        }
        default:
            break;
        }
    }
    voLimitDlgItemText(dialog, 401, 32);
    voLimitDlgItemText(dialog, 402, 255);
    // An Add of a given name keeps it, unless a data source has it already:
    // then the user chooses another.
    if (request == SETUP_ADD && currentName[0] != 0 &&
        ((flags & SETUP_SAVED) != 0 || !setupDataSourceExists(currentName))) {
        // Once this run has saved, the data source exists because of the run itself, so
        // SETUP_SAVED keeps the name locked instead of treating it as taken.
        voEnableDlgItem(dialog, 401, false);
        voEnableDlgItem(dialog, 403, false);
    }
    return VO_OK;
}

VoStatus BaseSetup::readControls(VoWindow dialog)
{
    char16_t buffer[kReadUnits];
    // Only the page that shows the name changes it.
    if (voDlgItemExists(dialog, 401)) {
        std::size_t n = winGetDlgItemTextW(dialog, 401, buffer, kReadUnits);
        char16_t* name = ramDupWcsN(buffer, n);
        if (name == nullptr)
            return VO_FAIL;
        // The old name is freed only after the copy succeeded, so currentName stays usable on
        // failure.
        ramFree(currentName);
        currentName = name;
    }
    for (uint16_t i = 0; i < rowCount; ++i) {
        const BaseSetupAttribute& a = table[i];
        if (a.kind == SETUP_KIND_HIDDEN)
            continue;
        // A value whose control is on another page is kept. A list value is still cut at its first
        // blank, "1 - Yes" to "1", so it has the same form as one read from a control below.
        if (values[i] != nullptr && !voDlgItemExists(dialog, a.controlId)) {
            if (a.kind == SETUP_KIND_LIST) {
                char16_t* v = values[i];
                for (std::size_t k = 0; v[k] != 0; ++k)
                    if (isBlank(v[k])) {
                        v[k] = 0;
                        break;
                    }
            }
            continue;
        }
        ramFree(values[i]);
        // The pointer is cleared because setValue frees whatever it finds there. It also leaves an
        // unchecked radio row null, which writeDataSource and buildOutputString skip.
        values[i] = nullptr;
        std::size_t n = 0;
        VoStatus st = VO_OK;
        switch (a.kind) {
        case SETUP_KIND_RADIO:
            if (voIsDlgButtonChecked(dialog, a.controlId))
                st = setValue(i, a.choices, length(a.choices));
            break;
        case SETUP_KIND_CHECK:
            st = setValue(i, voIsDlgButtonChecked(dialog, a.controlId) ? u"1" : u"0", 1);
            break;
        case SETUP_KIND_LIST:
            n = winGetDlgItemTextW(dialog, a.controlId, buffer, kReadUnits);
            // Keeps the text up to the first blank, the number of a choice: "1 - Yes" becomes "1".
            for (std::size_t k = 0; k < n; ++k)
                if (isBlank(buffer[k])) {
                    n = k;
                    break;
                }
            st = setValue(i, buffer, n);
            break;
        default:
            n = winGetDlgItemTextW(dialog, a.controlId, buffer, kReadUnits);
            st = setValue(i, buffer, n);
            break;
        }
        if (st != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

VoStatus BaseSetup::checkAndSave(VoWindow dialog)
{
    // The controls are read first, because the checks below work on currentName and the values,
    // not on the dialog.
    if (readControls(dialog) != VO_OK)
        return VO_FAIL;
    if (currentName[0] == 0 || !setupValidDsn(currentName)) {
        voMessageBoxW(dialog,
                      u"Invalid data source name.  The first character must be a letter, and the name cannot "
                      u"contain any of the following characters:  [ ] { } ( ) ? * = ! @ , ;",
                      u"Error", 0x2010);
        return VO_FAIL;
    }
    // Only the string is built in this mode, so neither the check for a taken name nor the profile
    // is involved.
    if (outputMode())
        return buildOutputString(*outputString);
    // A new name (an Add, or a rename) never takes over another data
    // source: its settings would be replaced without a word.
    const bool newName = startingName[0] == 0 || !wcsEqualNoCase(startingName, currentName);
    // A Configure that keeps its name passes, and one renamed to an existing source is refused. An
    // Add that keeps the name it was given has newName false, so the second condition covers it
    // until the first save.
    if ((newName || (request == SETUP_ADD && (flags & SETUP_SAVED) == 0)) && setupDataSourceExists(currentName)) {
        VoError* e = voPostError(SETUP_MSG_NAME_TAKEN);
        if (e != nullptr) {
            e->addParamW(currentName);
            voMessageBoxW(dialog, e->getTextW(), u"Error", 0x2010);
        }
        // The user has already seen this message, so it is taken off the list again and
        // reportRefusal does not repeat it. It is removed only if it is still the last entry, and
        // it is deleted only if it is not static.
        if (VoErrorList* list = VoErrorList::current(); list != nullptr && list->peekLast() == e) {
            VoError* taken = list->takeLast();
            if (taken != nullptr && !taken->isStatic())
                delete taken;
        }
        return VO_FAIL;
    }
    if (writeDataSource() == 0)
        return VO_FAIL;
    // Saved under this name: later applies of the same sheet save it again.
    char16_t* saved = ramDupWcs(currentName);
    // With the saved name as the starting name, a further apply does not find its own data source
    // taken, and a later rename removes this section.
    if (saved != nullptr) {
        ramFree(startingName);
        startingName = saved;
    }
    flags |= SETUP_SAVED;
    return VO_OK;
}

VoStatus BaseSetup::buildOutputString(VoStringW& out) const
{
    out.setLength(0);
    const char16_t* driver = driverDescription != nullptr ? driverDescription : u"";
    std::size_t n = length(driver);
    // Braces around the driver are dropped: "{Name}" has 6 units, so the pointer moves by one, 4
    // units remain and the string starts with DRIVER=Name;. The length test keeps a lone brace
    // from matching both ends.
    if (n >= 2 && driver[0] == u'{' && driver[n - 1] == u'}') {
        ++driver;
        n -= 2;
    }
    if (out.assign(u"DRIVER=") != VO_OK || out.append(driver, n) != VO_OK || out.append(u';') != VO_OK)
        return VO_FAIL;
    for (uint16_t i = 0; i < rowCount; ++i) {
        const char16_t* v = values[i];
        // Passwords never go into a file data source's string.
        if (v == nullptr || v[0] == 0 || table[i].kind == SETUP_KIND_PASSWORD)
            continue;
        if (setupAppendPair(out, table[i].key, v) != VO_OK)
            return VO_FAIL;
    }
    out.terminated();
    return VO_OK;
}

VoStatus BaseSetup::setValueByControl(uint16_t controlId, const char16_t* text)
{
    // The first row with this control id takes the text. The change stays in memory until the
    // values are saved, and an unknown id gives VO_FAIL.
    for (uint16_t i = 0; i < rowCount; ++i)
        if (table[i].controlId == controlId)
            return setValue(i, text, length(text));
    return VO_FAIL;
}

// ---------------------------------------------------------------------------
// The translator and the About page.

VoStatus BaseSetup::selectTranslator(VoWindow dialog)
{
    // Both buffers are one unit longer than the sizes passed to setupGetTranslator, which leaves
    // room for the terminator.
    char16_t name[64] = {0};
    char16_t dll[261] = {0};
    voGetPrivateProfileStringW(startingName, u"TranslationName", u"", name, 64, kOdbcIni, 0);
    voGetPrivateProfileStringW(startingName, u"TranslationDll", u"", dll, 261, kOdbcIni, 0);
    uint16_t nameLength = static_cast<uint16_t>(length(name));
    uint16_t dllLength = static_cast<uint16_t>(length(dll));
    uint32_t option = 0;
    // Leaving the chooser without a choice is no error: the table and the values stay unchanged.
    if (!setupGetTranslator(dialog, name, 63, &nameLength, dll, 260, &dllLength, &option))
        return VO_OK;
    // No library means no translator, so the name and the option are cleared with it and the three
    // rows agree.
    if (dllLength == 0) {
        name[0] = dll[0] = 0;
        option = 0;
    }
    uint16_t grown = static_cast<uint16_t>(rowCount + 3);
    // values grows before rowCount does. If a later step fails, the extra slots lie beyond
    // rowCount and no loop reaches them.
    if (ramRealloc(&values, sizeof(char16_t*) * grown) != VO_OK)
        return VO_FAIL;
    for (uint16_t i = rowCount; i < grown; ++i)
        values[i] = nullptr;
    auto* rows = static_cast<BaseSetupAttribute*>(ramAlloc(sizeof(BaseSetupAttribute) * grown));
    if (rows == nullptr)
        return VO_FAIL;
    std::memset(static_cast<void*>(rows), 0, sizeof(BaseSetupAttribute) * grown);
    bool owned = (flags & SETUP_TABLE_OWNED) != 0;
    for (uint16_t i = 0; i < rowCount; ++i) {
        rows[i] = table[i];
        // A table of the caller's is not ours to free, so its strings are duplicated. When the
        // table is already owned, the copied row takes over the string pointers, and only the old
        // array is freed below.
        if (!owned) {
            rows[i].key = ramDupWcs(table[i].key);
            rows[i].shortKey = ramDupWcs(table[i].shortKey);
            rows[i].choices = ramDupWcs(table[i].choices);
            rows[i].defaultValue = ramDupWcs(table[i].defaultValue);
            rows[i].flagA = rows[i].flagB = 0;
        }
    }
    if (owned)
        ramFree(const_cast<BaseSetupAttribute*>(table));
    table = rows;
    flags |= SETUP_TABLE_OWNED;
    std::u16string optionText;
    // The digits are plain ASCII, so each one can be widened to a UTF-16 unit by itself.
    for (char c : std::to_string(option))
        optionText += static_cast<char16_t>(c);
    const char16_t* keys[3] = {u"TranslationName", u"TranslationDll", u"TranslationOption"};
    const char16_t* texts[3] = {name, dll, optionText.c_str()};
    for (int k = 0; k < 3; ++k) {
        BaseSetupAttribute& r = rows[rowCount];
        r.key = ramDupWcs(keys[k]);
        r.shortKey = ramDupWcs(keys[k]);
        r.choices = ramDupWcs(u"");
        r.defaultValue = ramDupWcs(u"");
        // Hidden rows are passed over by fillControls and readControls, but writeDataSource still
        // writes them, which is how the translator reaches the profile.
        r.kind = SETUP_KIND_HIDDEN;
        // The row is counted before its strings are checked, so the destructor also frees a row
        // that was only partly filled. This is why setValue gets rowCount - 1.
        ++rowCount;
        if (r.key == nullptr || r.shortKey == nullptr || r.choices == nullptr || r.defaultValue == nullptr ||
            setValue(rowCount - 1, texts[k], length(texts[k])) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

VoStatus BaseSetup::fillAboutPage(VoWindow page)
{
    char16_t path[393] = {0};
    voGetPrivateProfileStringW(startingName, u"Driver", u"", path, 393, kOdbcIni, 0);
    // The driver path comes from the data source's own section; a source not yet saved falls back
    // to the driver's entry in ODBCINST.INI.
    if (path[0] == 0)
        voGetPrivateProfileStringW(driverDescription, u"Driver", u"", path, 393, u"ODBCINST.INI", 0);
    if (path[0] != 0) {
        winSetDlgItemTextW(page, 605, path);
        char16_t date[64] = {0};
        uint64_t size = 0;
        VoErrorListScope quiet;
        // A file that cannot be examined leaves the date and size fields as they are, and the page
        // still opens.
        if (bosGetFileSizeDateW(path, date, &size) == VO_OK) {
            if (date[0] != 0)
                winSetDlgItemTextW(page, 607, date);
            if (size != 0) {
                std::u16string text;
                for (char c : std::to_string(size))
                    text += static_cast<char16_t>(c);
                text += u" bytes";
                winSetDlgItemTextW(page, 608, text.c_str());
            }
        }
    }
    char16_t name[VO_PATH_NAME_SIZE] = {0};
    char16_t extension[VO_PATH_EXT_SIZE] = {0};
    {
        VoErrorListScope quiet;
        bosSplitPathW(path, name, extension, 0);
    }
    // The texts and icons are set only when the driver's file name starts with TZ in either case.
    // With no path the name stays empty and the other branch hides the icon areas.
    if ((name[0] == u'T' || name[0] == u't') && (name[1] == u'Z' || name[1] == u'z')) {
        winSetDlgItemTextW(page, 609, u"This driver is licensed software.");
        winSetDlgItemTextW(page, 616, u"It connects to Adaptive Server Enterprise over TDS 5.0.");
        winSetDlgItemTextW(page, 610, u"No vendor client library is needed.");
        winSetDlgItemTextW(page, 611, u"All rights reserved.");
        // Gives the animation the controls 601 to 604 in order; the other branch sets the four ids
        // to 0.
        for (int k = 0; k < 4; ++k)
            iconAnimation.iconIds[k] = static_cast<uint32_t>(601 + k);
    } else {
        for (uint16_t id = 601; id <= 604; ++id)
            voShowDlgItem(page, id, false);
        for (uint32_t& id : iconAnimation.iconIds)
            id = 0;
    }
    return VO_OK;
}
