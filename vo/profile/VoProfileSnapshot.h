// A connect's reads of the installer's profiles ("ODBC.INI",
// "ODBCINST.INI"): inside a read scope each section read is taken from the
// installer whole once (its key names listed, then each key read) and held,
// and every later read of it is answered from memory. The installer parses
// its files anew for every listing and for every key it has not cached, so
// a connect that lists its data source's section pays for every other
// section of the file; held sections cost nothing more. What is held stays
// valid for as long as the installer's files and its configuration mode
// are unchanged: each outermost scope checks them once (their names as the
// installer resolves them, then their identity, size and times).
#pragma once

#include "vo/text/VoString.h"

#include <cstddef>

// Marks the reads of one connect. Scopes nest on a thread; reads outside
// any scope go to the installer as before.
class VoProfileReadScope {
public:
    VoProfileReadScope();
    ~VoProfileReadScope();
    VoProfileReadScope(const VoProfileReadScope&) = delete;
    VoProfileReadScope& operator=(const VoProfileReadScope&) = delete;
};

// True inside an active scope on this thread.
bool voProfileReadScopeActive();

// The installer's narrow read as the snapshot calls it (the route's file
// name given): its result, -1 when it cannot be called.
using VoInstallerRead = int (*)(const char* section, const char* key, const char* defaultValue, char* out,
                                std::size_t size, const char* file);

// A read of a section of the installer's profile inside a scope: a key's
// value (key not null) or the section's key names (key null), answered as
// the installer answers into a buffer of size bytes. True with the answer
// (found tells a value from a missing key; a listing is names each followed
// by a zero); false when there is no active scope or the section cannot be
// held whole, so that the caller asks the installer itself. missing is the
// default the caller gives to tell a missing key.
bool voProfileSnapshotRead(const char* file, const char* section, const char* key, std::size_t size,
                           VoInstallerRead read, const char* missing, VoString& text, bool* found);

// Drops every held section (a write through the installer).
void voProfileSnapshotForget();
