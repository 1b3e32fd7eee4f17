// The setup property sheet: nine table-driven pages over one BaseSetup,
// with the pages' rules, Test Connect, the translator and help.
#pragma once

#include "vo/dialog/VoDialog.h"

#include <cstdint>

class BaseSetup;

struct SetupSheetPage {
    const char16_t* title;
    uint16_t templateId;
    uint32_t titleId;
    VoDialogProc procedure;
    const char* helpTopic;   // null for none
    uint16_t focusId;        // 0 for none
    VoWindow window;         // recorded when the page becomes active
};

enum : int {
    SETUP_PAGE_GENERAL = 0,
    SETUP_PAGE_ADVANCED,
    SETUP_PAGE_SECURITY,
    SETUP_PAGE_CONNECTION,
    SETUP_PAGE_PERFORMANCE,
    SETUP_PAGE_FAILOVER,
    SETUP_PAGE_POOLING,
    SETUP_PAGE_BULK,
    SETUP_PAGE_ABOUT,
    SETUP_PAGE_COUNT
};

// The sheet's shared state while it runs. valid is the pages' verdict: 1
// when a page becomes active or the sheet is reset, then the outcome of
// every read and save.
struct SetupSheetState {
    SetupSheetPage pages[SETUP_PAGE_COUNT];
    VoWindow sheetWindow = nullptr;
    int valid = 0;
};

// Runs the sheet modally: 1 after OK, 0 after Cancel or when it cannot be
// shown.
int runSetupSheet(BaseSetup& setup);

intptr_t setupGeneralPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t setupAdvancedPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t setupSecurityPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t setupConnectionPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t setupPerformancePageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t setupFailoverPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t setupPoolingPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t setupBulkPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t setupAboutPageProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The page protocol every page shares; pages call it for what they do not
// handle themselves. handled says whether it answered.
intptr_t setupPageCommon(int page, VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                         bool* handled);
