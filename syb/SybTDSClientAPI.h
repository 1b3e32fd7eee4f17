// The driver's TDS session (SybTDSClientAPI): the protocol session of a
// SybConnection, which copies the connection's login values into it and
// reports its errors on the connection's diagnostics.
#pragma once

#include "tds/TDSClientAPI.h"

class SybConnection;

class SybTDSClientAPI : public TDSClientAPI {
public:
    explicit SybTDSClientAPI(SybConnection* owner);
    ~SybTDSClientAPI() override;

    // Moves the collected errors and warnings onto the calling thread's
    // current list.
    void handleServerMessages(int argument) override;

    // Copies the connection's login values and addresses in; 0 or 1
    // (posted).
    int copyLoginSettings();

    SybConnection* owner;
};

// A UTF-16 text cut to one byte a character, as a new ramAlloc block; null
// only when out of memory (posted).
char* sybNarrowCopy(const char16_t* text);
