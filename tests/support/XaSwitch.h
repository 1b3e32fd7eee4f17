// The X/Open XA switch of the driver module as a transaction manager's
// harness sees it (GetXaSwitch hands it out).
#pragma once

#include <cstdint>

struct Xid {
    int32_t formatID;
    int32_t gtridLength;
    int32_t bqualLength;
    char data[128];
};
struct XaSwitch {
    char name[32];
    int32_t flags;
    int32_t version;
    int (*open)(char*, int, long);
    int (*close)(char*, int, long);
    int (*start)(Xid*, int, long);
    int (*end)(Xid*, int, long);
    int (*rollback)(Xid*, int, long);
    int (*prepare)(Xid*, int, long);
    int (*commit)(Xid*, int, long);
    int (*recover)(Xid*, long, int, long);
    int (*forget)(Xid*, int, long);
    int (*complete)(int*, int*, int, long);
};

