// The dialog host of the module: the headless host when a script is named
// (WDASE_DIALOG_SCRIPT), the GTK host (libwdaseGtk.so beside the driver,
// loaded on first use) when a display is there, else none, so that nothing
// pops up in a process without a display.
#pragma once

void setupInstallDialogHost();
void setupRemoveDialogHost();
