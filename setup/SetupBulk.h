// The bulk dialogs of the setup: load a table from a data file, verify a
// table against a configuration file and export a table to a data file, on
// the data source being edited, through the driver's own bulk entry points.
#pragma once

#include "vo/dialog/VoDialog.h"

#include <cstddef>
#include <cstdint>

// The texts the three dialogs share. They keep their values across dialogs
// and across ConfigDSN calls in the same process; the Bulk page resets the
// five numeric ones whenever it is made.
struct BulkDialogState {
    char16_t errorTolerance[16];
    char16_t warningTolerance[16];
    char16_t loadStart[16];
    char16_t loadCount[16];
    char16_t readBufferSize[16];
    char16_t batchSize[16];
    char16_t tableName[257];
    char16_t dataFile[261];
    char16_t configFile[261];
    char16_t logFile[261];
    char16_t discardFile[261];
    char16_t codePage[64];
    char16_t previousDataFile[261];
};

BulkDialogState& bulkDialogState();

// The Bulk page's own steps: the numeric defaults after its controls are
// filled, and its three buttons (709 load, 710 verify, 711 export), each
// opening its dialog over the sheet. True when the command was one of them.
void bulkPageInit();
bool bulkPageCommand(VoWindow page, VoWindow sheet, uint16_t id, void* setup);

intptr_t bulkLoadDialogProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t bulkVerifyDialogProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t bulkExportDialogProc(VoWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

