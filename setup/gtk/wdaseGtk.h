// The C entry points of the GTK dialog host library (libwdaseGtk.so),
// which the driver loads at run time only where a display is available.
// The library renders the driver's window model and calls its procedures
// through the model's own virtual operations, so it links nothing of the
// driver.
#pragma once

#include "vo/dialog/VoDialog.h"

extern "C" {
// 1 when GTK could open the display.
int wdaseGtkAvailable(void);
// Shows the dialog (its WM_INITDIALOG already sent) until it ends.
void wdaseGtkRunDialog(VoDialogWindow* dialog);
// Shows the sheet (its first page already active) until it ends.
void wdaseGtkRunSheet(VoDialogSheet* sheet);
// Saves a PNG of the window as its model stands, without running it: 1
// when saved.
int wdaseGtkSnapshot(VoDialogWindow* window, const char* path);
int wdaseGtkMessageBox(const char16_t* text, const char16_t* title, uint32_t flags);
int wdaseGtkOpenFile(const char16_t* title, const char16_t* filter, uint32_t flags, char16_t* buffer,
                     std::size_t units);
}

#define WDASE_GTK_LIBRARY "libwdaseGtk.so"
