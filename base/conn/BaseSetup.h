// What the framework asks of the setup code (the data-source setup and its
// dialogs), through services the setup code registers when the module
// loads: writing a file data source for SAVEFILE, the stored form of
// data-source passwords, and message boxes through the dialog host.
#pragma once

#include "vo/VoObject.h"
#include "vo/text/VoString.h"

#include <sql.h>
#include <sqlext.h>

// Styles of a message box; the result is the button chosen.
enum : uint32_t {
    BASE_BOX_OK = 0,
    BASE_BOX_OK_CANCEL = 1,
    BASE_BOX_YES_NO = 4,
    BASE_BOX_ERROR = 0x10,
    BASE_BOX_WARNING = 0x30,
    BASE_BOX_INFORMATION = 0x40,
};
enum : int32_t {
    BASE_BOX_FAILED = 0,   // no dialog host, or it could not show the box
    BASE_BOX_ID_OK = 1,
    BASE_BOX_ID_CANCEL = 2,
    BASE_BOX_ID_YES = 6,
    BASE_BOX_ID_NO = 7,
};

// The services. Each operation posts its own errors on the calling thread's
// current list.
class BaseSetupServices : public VoObject {
public:
    // Writes the file data source that SQLDriverConnect's SAVEFILE asks for:
    // the same request the exported ConfigDSNW answers for ODBC_ADD_DSN
    // (window, the DRIVER value, an attribute list of NUL-terminated
    // key=value pairs ended by a second NUL, holding "SAVEFILE=" and the
    // file name). The connection string the file holds comes back in
    // outConnect. The output never travels as an address inside the text,
    // so no caller of ConfigDSNW can make the setup code write anywhere.
    virtual VoStatus saveFileDataSource(SQLHWND window, const char16_t* driver, const char16_t* attributes,
                                        VoStringW& outConnect) = 0;
    // A message box with owner window, text and caption; BASE_BOX_FAILED
    // when the dialog host cannot show it.
    virtual int32_t messageBox(SQLHWND owner, const char16_t* text, const char16_t* caption,
                               uint32_t style) = 0;
};

// Installed by the setup code once, before any handle exists; null removes
// them (tests).
void baseSetSetupServices(BaseSetupServices* services);
// The services, or null when no setup code is linked in.
BaseSetupServices* baseSetupServices();

// A message box through the dialog host; BASE_BOX_FAILED without one.
int32_t baseMessageBox(SQLHWND owner, const char16_t* text, const char16_t* caption, uint32_t style);

// The form in which a data source keeps a password in its profile section
// (the setup writes it, the keyword reader reads it back): the marker unit
// U+00FF and the scrambled units as hexadecimal text, under the driver's
// key text (null: the built-in key; see VoPasswordKey). A stored value is
// kept as it is; out is terminated.
VoStatus baseStorePasswordForm(const char16_t* password, std::size_t units, VoStringW& out,
                               const char16_t* keyText);
// The plain password of a profile value: a stored one decoded, any other
// copied; a damaged stored value posts 2708 and fails.
VoStatus baseReadPasswordForm(const char16_t* value, std::size_t units, VoStringW& out, const char16_t* keyText);
