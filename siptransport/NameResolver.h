#pragma once
#include <netinet/in.h>

#include <memory>
#include <string>

// Resolves one host name to its first IPv4 address on a short-lived thread
// of its own, so the SIP thread never waits for name resolution (a name
// whose servers do not answer takes about 10 s). A literal address is
// resolved at once. A new request replaces the one before; the answer of
// a replaced request is dropped.
class CNameResolver {
public:
    enum Result { kNone, kPending, kResolved, kFailed };

    CNameResolver();
    ~CNameResolver();
    CNameResolver(const CNameResolver&) = delete;
    CNameResolver& operator=(const CNameResolver&) = delete;

    void Resolve(const std::string& host);
    // The state of the latest request; *address is set when resolved.
    Result Current(in_addr* address) const;
    // Readable when an answer came in (poll on it); Drain() empties it.
    int WaitHandle() const;
    void Drain();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
