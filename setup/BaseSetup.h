// One run of ConfigDSN: the attribute list the installer passes, the value
// of every row of the setup attribute table (from the list, the profile or
// the default), the controls of the page being shown, and writing the data
// source or building a connection string that begins with "DRIVER=".
#pragma once

#include "setup/SetupAttributes.h"
#include "vo/VoError.h"
#include "vo/dialog/VoDialog.h"
#include "vo/dialog/VoDialogHelp.h"
#include "vo/os/VoLibrary.h"
#include "vo/text/VoScramble.h"
#include "vo/text/VoString.h"

#include <cstdint>

struct SetupSheetState;

// ConfigDSN requests.
enum : uint16_t { SETUP_ADD = 1, SETUP_CONFIGURE = 2, SETUP_REMOVE = 3 };

class BaseSetup {
public:
    BaseSetup(VoWindow ownerWindow, uint16_t request, const char16_t* driverDescription,
              const char16_t* attributeList, const BaseSetupAttribute* table, uint16_t rowCount);
    ~BaseSetup();
    BaseSetup(const BaseSetup&) = delete;
    BaseSetup& operator=(const BaseSetup&) = delete;

    // 1 for success, 0 for failure; showDialog says whether the sheet is to
    // be shown.
    int parseAttributes(int* showDialog);
    VoStatus fillControls(VoWindow dialog);
    VoStatus readControls(VoWindow dialog);
    VoStatus checkAndSave(VoWindow dialog);
    // 1 for success, 0 for failure.
    int writeDataSource();
    // Whether every value is one the driver takes (a list row's choice, a
    // number where the row holds a number); else the refusal is posted.
    bool valuesAreTaken();
    // The reasons posted for a refused request, handed to the installer.
    void reportRefusal();
    // Posts the message (with the data source name) as the reason of a
    // refusal with the installer's code; 0.
    int refuse(uint32_t code, uint16_t message);
    VoStatus selectTranslator(VoWindow dialog);
    // VO_FAIL when no row has that control.
    VoStatus setValueByControl(uint16_t controlId, const char16_t* text);
    VoStatus fillAboutPage(VoWindow page);

    // Output-string mode for the driver's SAVEFILE request: the string goes
    // into out instead of through an address.
    void setOutputString(VoStringW* out) { outputString = out; }
    // The connection string of output-string mode, built from the values.
    VoStatus buildOutputString(VoStringW& out) const;
    bool outputMode() const { return outputString != nullptr; }

    // The row of a key (long form), or -1.
    int rowOf(const char16_t* key) const;
    const char16_t* value(int row) const { return row >= 0 && row < rowCount ? values[row] : nullptr; }

    VoWindow ownerWindow;
    uint16_t request;
    const char16_t* driverDescription;
    const char16_t* attributeList;
    const BaseSetupAttribute* table;
    uint16_t rowCount;
    char16_t** values = nullptr;
    char16_t* startingName = nullptr;
    char16_t* currentName = nullptr;
    SetupSheetState* sheetState = nullptr;
    VoStringW* outputString = nullptr;
    uint32_t useDataSourceName = 0;
    // The installer's error code of the reason posted for a refused request
    // (0 until one is).
    uint32_t refusalCode = 0;
    IconAnimation iconAnimation;
    VoErrorList* errorList = nullptr;
    uint32_t flags = 0;
    // The key of the data source's stored passwords, read once from the
    // driver's section.
    VoPasswordKey passwordKey;

private:
    VoStatus setValue(int row, const char16_t* text, std::size_t length);
    VoStatus readProfileValue(int row);
};

// Flags of BaseSetup.
enum : uint32_t {
    SETUP_TASK_STARTED = 1,
    SETUP_ERRORS_PUSHED = 2,
    SETUP_TABLE_OWNED = 8,
    SETUP_LIST_OWNED = 16,
    SETUP_SAVED = 32,      // the sheet has written the data source once
};

// Units of an attribute list that the setup reads at most.
constexpr std::size_t SETUP_ATTRIBUTE_UNITS = 2048;

// The text of a kind-4 choices list, item by item (blanks after a comma
// skipped): calls item(text, length) for each.
template <typename F>
void setupForEachChoice(const char16_t* choices, F item)
{
    const char16_t* p = choices;
    while (*p != 0) {
        while (*p == u' ' || *p == u'\t')
            ++p;
        const char16_t* start = p;
        while (*p != 0 && *p != u',')
            ++p;
        item(start, static_cast<std::size_t>(p - start));
        if (*p == u',')
            ++p;
    }
}
