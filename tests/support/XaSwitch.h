// The X/Open XA structures as a transaction manager declares them, written
// out from X/Open's published XA definitions: on LP64 Linux `long` is 64
// bits, so the XID is 3 x 8 + 128 bytes and the switch's flags and version
// are 8 bytes each. The tests reach the driver module's switch through these
// declarations only, as a transaction manager would.
#pragma once

#define XIDDATASIZE 128 /* size in bytes */
#define MAXGTRIDSIZE 64 /* maximum size in bytes of gtrid */
#define MAXBQUALSIZE 64 /* maximum size in bytes of bqual */
struct xid_t {
    long formatID;     /* format identifier; -1 means the XID is null */
    long gtrid_length; /* value from 1 through 64 */
    long bqual_length; /* value from 1 through 64 */
    char data[XIDDATASIZE];
};
typedef struct xid_t XID;

#define RMNAMESZ 32 /* length of resource manager name, including the null terminator */
struct xa_switch_t {
    char name[RMNAMESZ]; /* name of resource manager */
    long flags;          /* resource manager specific options */
    long version;        /* must be 0 */
    int (*xa_open_entry)(char*, int, long);
    int (*xa_close_entry)(char*, int, long);
    int (*xa_start_entry)(XID*, int, long);
    int (*xa_end_entry)(XID*, int, long);
    int (*xa_rollback_entry)(XID*, int, long);
    int (*xa_prepare_entry)(XID*, int, long);
    int (*xa_commit_entry)(XID*, int, long);
    int (*xa_recover_entry)(XID*, long, int, long);
    int (*xa_forget_entry)(XID*, int, long);
    int (*xa_complete_entry)(int*, int*, int, long);
};

// Flags and return codes of the same definitions.
#define TMNOFLAGS 0x00000000L
#define TMJOIN 0x00200000L
#define TMENDRSCAN 0x00800000L
#define TMSTARTRSCAN 0x01000000L
#define TMSUSPEND 0x02000000L
#define TMSUCCESS 0x04000000L
#define TMRESUME 0x08000000L
#define TMFAIL 0x20000000L
#define TMNOWAIT 0x10000000L
#define TMONEPHASE 0x40000000L

#define XA_RBROLLBACK 100
#define XA_RDONLY 3
#define XA_OK 0
#define XAER_RMERR -3
#define XAER_NOTA -4
#define XAER_INVAL -5
#define XAER_PROTO -6
#define XAER_RMFAIL -7
#define XAER_DUPID -8
