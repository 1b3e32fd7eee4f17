// The driver's TDS session (SybTDSClientAPI): the protocol session of a
// SybConnection, which copies the connection's login values into it and
// reports its errors and server messages on the calling thread's list.
#pragma once

#include "tds/TDSClientAPI.h"

class SybConnection;

class SybTDSClientAPI : public TDSClientAPI {
public:
    explicit SybTDSClientAPI(SybConnection* owner);
    ~SybTDSClientAPI() override;

    int initialize() override;
    // After an automatic reconnect: the statements lose their pending
    // results and the framework's failover sees a communication failure.
    int onConnectionDead() override;
    // Maps every record of the list (0 errors, 1 warnings) to a diagnostic.
    void handleServerMessages(int argument) override;
    // The server rolled back the open transaction: the connection's
    // transaction is closed.
    void onTransactionAborted() override;
    // Writes a packet size chosen by default back to the data source.
    int savePacketSize(int32_t setting) override;

    // Copies the connection's login values and addresses in; 0 or 1
    // (posted).
    int copyLoginSettings();

    SybConnection* owner;
};
