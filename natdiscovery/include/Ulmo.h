#pragma once
// The exported interface of the Ulmo library: NAT discovery. One process-wide
// object, gUlmo, finds the NAT type with STUN, the public address of
// registered UDP sockets (kept alive afterwards), the local IP address the
// other libraries use, and the service server lists the lookup server names.
//
// Conventions: bool results are true on success; the Nat* calls keep an
// ERRORTYPE for NatGetLastError (one value for the whole process, so read it
// right after the call, on the same thread). Every call may be made from any
// thread; the work runs on gUlmo's own threads (monitor, local IP, lookup
// lists, detection, mapping) and callers only read their published results
// or wait for them on events, never on a lock held across network waits. No
// call blocks longer than the time it is given, except that the calls named
// below wait up to 10 ms for a NAT type; nothing throws out of the library.
// Ulmo posts no window messages.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Export.h"

#define ULMO_API TOVIRA_EXPORT

enum NATTYPE {
    NAT_OPEN = 0,
    NAT_FULL_CONE = 1,
    NAT_RESTRICTED_CONE = 2,
    NAT_PORT_RESTRICTED = 3,
    NAT_SYMMETRIC = 4,
    NAT_FIREWALL = 5,  // never produced by the detection
    NAT_BLOCKED = 6,   // never produced by the detection
    NAT_UNKNOWN = 7,
};

enum ERRORTYPE {
    NATERR_NONE = 0,
    NATERR_FAILED = 1,
    NATERR_NOT_INITIALIZED = 2,
    NATERR_INIT_FAILED = 3,
    NATERR_ALREADY_INITIALIZED = 4,
    NATERR_SHUTTING_DOWN = 5,
    NATERR_NAT_BLOCKED = 7,
    NATERR_NAT_UNSUPPORTED = 8,
    NATERR_NAT_TYPE_PENDING = 9,
    NATERR_ALREADY_REGISTERED = 10,
    NATERR_TABLE_FULL = 11,
    NATERR_NOT_REGISTERED = 12,
    NATERR_TIMEOUT = 13,
    NATERR_NOT_MAPPED = 14,
    NATERR_MAPPING_BUSY = 16,
    NATERR_NOT_ASSOCIATED = 18,
    NATERR_MAPPING_FAILED = 19,
};

enum SERVERTYPE {
    SERVER_FARLINE = 0,   // dial-out gateway
    SERVER_RPR = 1,       // relay server
    SERVER_SIPPROXY = 2,  // SIP proxy
    SERVER_STUN = 3,      // STUN servers
};

class CUlmoParts;

class ULMO_API CUlmo {
public:
    CUlmo();
    virtual ~CUlmo();
    CUlmo(const CUlmo&) = delete;
    CUlmo& operator=(const CUlmo&) = delete;

    // Start-up and shutdown, called once each by the program (in practice its
    // main thread), before and after every other user of gUlmo.
    // Start keeps p (unused) and starts the monitor thread, which starts the
    // local-IP and lookup-list threads, then feeds the fetched STUN names to
    // the NAT engine and initializes it (detection and mapping threads).
    // Returns at once: false when the monitor already runs or its thread
    // cannot be made, true otherwise; all discovery happens afterwards.
    bool Start(void* p);
    // Asks the monitor to stop and waits up to ms for it; on its way out it
    // stops detection and mapping (up to 5 s each) and the lookup lists (up
    // to 1 s), so give it some 11 s to be sure. True when the monitor has
    // ended (or never ran); false when ms ran out first (it is still
    // stopping, and Stop may be called again). A local-IP thread still
    // searching is not stopped here: it runs on until gUlmo is destroyed at
    // the process's exit.
    bool Stop(uint32_t ms);

    // The local IP address the other libraries bind and advertise: the
    // interface address through which a TCP connect to the lookup server
    // succeeded. Never blocks. Returns 0 and the address once one is chosen;
    // otherwise 1 (local-IP thread not started), 2 (first attempt running)
    // or 3 (an attempt failed, the thread tries again every 300 ms), with ip
    // emptied.
    int GetMyLocalIP(std::string& ip);

    // The server lists of the lookup server's "?MD=getsvr" reply, last named
    // entry first (one entry each for the gateway, relay and SIP proxy, up to
    // the reply's count of STUN names). Both return false until the lists
    // have been fetched once; they never block on the network (only on the
    // lists' short lock). One cursor is shared by the whole process, so one
    // caller should walk a list at a time.
    // ResetServerPostion puts the cursor at the start of list type; false
    // for a type out of range.
    bool ResetServerPostion(SERVERTYPE type);
    // Copies the entry under the cursor into buf (up to 99 characters and a
    // zero; buf holds at least 100) and moves on. False, buf untouched, when
    // buf is null, no list was chosen since the last fetch, or the list is
    // at its end.
    bool GetNextServer(char* buf);

    // The STUN server list, which the monitor fills from the lookup reply.
    // NatSetSTUNServer puts name (blanks removed, lower case, cut to 99
    // characters) at the front
    // of the list, moving it there if it is listed already; detection and
    // keep-alives use the front entries. False (NATERR_FAILED) only for a
    // null name. Never blocks.
    bool NatSetSTUNServer(const char* name);
    // True when name, a dotted address or a host name resolved to IPv4
    // addresses, is on the list. A host name is resolved on the caller's
    // thread and blocks for as long as the resolver takes; does not set the
    // last error.
    bool NatIsASTUNServer(const char* name);
    // True when fromIp (a dotted address, not resolved) is a listed STUN
    // server and data (len bytes) has the form of a STUN message, so a
    // socket shared with SIP or RTP can tell STUN from the rest. Otherwise
    // false with NATERR_FAILED. Never blocks.
    bool NatIsValidSTUNDatagram(const char* fromIp, const char* data, int len);

    // The NAT type the detection found (RFC 3489 tests I, II, III). Waits up
    // to ms in all: first, in 100 ms steps, for the engine to be initialized,
    // then on the result event. True with type and, when mappedIp is given
    // (100 bytes), the public address test I saw. Otherwise false, type
    // untouched, with NATERR_SHUTTING_DOWN (Ulmo is being destroyed),
    // NATERR_FAILED (not initialized yet when ms ran out),
    // NATERR_NAT_TYPE_PENDING (no answer yet; ms = 0 only asks),
    // NATERR_TIMEOUT (time ran out while the tests were deciding, or a
    // detection failed while it waited; detection starts again by itself).
    bool NatQueryNATType(NATTYPE& type, char* mappedIp, uint32_t ms);

    // Registered sockets (10 slots, index 0..9) and their public address.
    // These calls need the engine initialized (else NATERR_NOT_INITIALIZED,
    // or NATERR_SHUTTING_DOWN) and a usable NAT type known: NATERR_NAT_BLOCKED
    // for a blocked network, NATERR_NAT_UNSUPPORTED for a symmetric NAT, or
    // the NatQueryNATType error while none is known. Unregister, Associate
    // and Deassociate wait up to 10 ms for that type; they copy under the
    // slot table's lock and never wait on the network.
    // NatRegister takes the caller's bound UDP socket s (still the caller's:
    // close it only after NatUnregister) and gives its slot. Never blocks.
    // NATERR_ALREADY_REGISTERED when s has a slot, NATERR_TABLE_FULL when all
    // ten are used.
    bool NatRegister(int s, int& slot);
    // The public address of a registered socket: asks the mapping thread for
    // a STUN query on the socket (or joins the one already asked for) and
    // waits up to ms in all, the NAT type lookup included; a query takes up
    // to about 4 s. True with ip (100 bytes, may be null) and port; from then
    // on the mapping thread keeps the mapping open with keep-alives every
    // 10 s. False with NATERR_NOT_REGISTERED, NATERR_TIMEOUT (the query stays
    // pending: ask again), NATERR_MAPPING_FAILED (the query got no answer)
    // or NATERR_NOT_MAPPED (the slot changed meanwhile). Safe against a
    // NatUnregister from another thread while it waits.
    bool NatQueryMappedAddr(int slot, char* ip, uint16_t& port, uint32_t ms);
    // Frees the slot and its peers; keep-alives on it end.
    // NATERR_NOT_REGISTERED for a free or out-of-range slot.
    bool NatUnregister(int slot);
    // Peers that also receive keep-alives from a mapped slot (up to 50 per
    // slot), so the NAT keeps their path open. NatAssociate:
    // NATERR_NOT_REGISTERED, NATERR_NOT_MAPPED (no NatQueryMappedAddr
    // answer yet), NATERR_TABLE_FULL, NATERR_FAILED for a null ip.
    bool NatAssociate(int slot, const char* ip, uint16_t port);
    // Removes one peer: NATERR_NOT_ASSOCIATED when the slot has no peers,
    // NATERR_NOT_REGISTERED when this peer is not among them (or the slot is
    // free), NATERR_FAILED for a null ip.
    bool NatDeassociate(int slot, const char* ip, uint16_t port);

    // The error of the last Nat* call that sets one (NATERR_NONE after a
    // success), process-wide. Never blocks.
    ERRORTYPE NatGetLastError();

private:
    friend class CUlmoMonitorThread;
    bool NatInitialize();

    std::unique_ptr<CUlmoParts> m_parts;
};

extern ULMO_API CUlmo gUlmo;
