/*
 * Runs the SIP thread of a session: StartUp learns the NAT type, opens the socket and logs in at
 * the lobby, then Loop drives the state machine's user, network and timer steps until a stop is
 * asked for. Other threads reach it through the request queue and RequestStop, which both signal
 * an eventfd. WaitForInput sleeps on that descriptor together with the sockets, bounded by the
 * next timer. When Run ends it closes the transport, ends the media and posts one message that
 * tells the owner how it went.
 */
#include "engine/sip/SIPSession.h"

#include <Brisca.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/DebugOutput.h"
#include "platform/Tick.h"
#include "platform/UserNotice.h"
#include "platform/profile/ProfileStore.h"

CSIPSession::CSIPSession(HWND owner, const CLookupResult* lookup, CNatAccess& nat,
                         CMediaFactory* media)
    : m_owner(owner),
      m_nat(nat),
      m_transport(nat),
      m_relay(m_transport, lookup),
      m_machine(m_transport, m_requests, media, SystemTickSource(), owner, m_relay) {
    // Non-blocking, so neither a wake nor the read that clears it can stall a thread.
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_requests.SetWake([this] { Wake(); });
    timeBeginPeriod(1);
    OutputDebugString("SIP Thread Object Creation\n");
}

CSIPSession::~CSIPSession() {
    m_machine.EndMedia();
    timeEndPeriod(1);
    if (m_wakeFd >= 0) close(m_wakeFd);
    OutputDebugString("SIP Thread Object Deletion\n");
}

void CSIPSession::SetUser(const CSessionUser& user) {
    m_user = user;
    m_machine.SetUser(user);
    m_relay.SetOwnUid(user.userId);
}

// Each write adds one to the eventfd's counter. Three wakes before the thread looks leave the
// value 3, which a single read clears, so wakes may pile up without harm.
void CSIPSession::Wake() {
    if (m_wakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
}

void CSIPSession::RequestStop() {
    // Stop(0) sets the stop event and returns at once while the thread runs.
    Stop(0);
    // The wake must follow the stop: the other way round the thread could wake, see no stop yet
    // and go back to sleep, perhaps without a time limit.
    Wake();
}

void CSIPSession::Run() {
    const uint32_t id = GetCurrentThreadId();
    DebugPrintf("SIP Thread 0x%lx Started\n", static_cast<unsigned long>(id));
    const bool opened = StartUp();
    if (opened) Loop();
    m_transport.Close();
    m_machine.EndMedia();
    // The stop flag alone picks the message, so a start-up cut short by a stop still counts as a
    // normal end; only an end nobody asked for is reported as failed.
    if (ShouldStop() != 0) {
        PostMessage(m_owner, WM_SIP_THREAD_STOPPED, 0, 0);
        DebugPrintf("SIP Thread 0x%lx exit with no error\n", static_cast<unsigned long>(id));
    } else {
        PostMessage(m_owner, WM_SIP_THREAD_FAILED, 0, 0);
        DebugPrintf("SIP Thread 0x%lx exit with error\n", static_cast<unsigned long>(id));
    }
}

// False when the loop must not run: a stop came first, or the socket could
// not be opened.
bool CSIPSession::StartUp() {
    // Asks again every 100 ms until the NAT type is known. Error 12 ends the wait with the
    // defaults in place: type 7 and no public address. The pause waits on the stop event, so a
    // stop gets through at once.
    for (;;) {
        int type = 7;
        std::string mapped;
        if (m_nat.QueryNATType(type, mapped, 0)) {
            m_natType = type;
            m_publicAddressText = mapped;
            break;
        }
        if (m_nat.LastError() == 12) break;
        if (StopEvent().Wait(100)) return false;
    }
    m_transport.SetPublicAddress(m_publicAddressText);

    const std::string transport = app_profile::GetText("OPTION", "FarlineTransport", "UDP");
    // Only a negative user port falls back to the profile; 0 is passed to Open as it is.
    const int port = m_user.sipPort >= 0 ? m_user.sipPort
                                         : app_profile::GetInt("OPTION", "FarlineLocalPort", 5060);
    auto stop = [this] { return ShouldStop() != 0; };
    if (transport == "UDP") {
        if (m_transport.Open(0, port, stop) != 0) {
            // A stop can also make Open fail, and then the user should see no error.
            if (!stop()) ShowUserNotice("SIP socket init error!");
            return false;
        }
    } else if (m_transport.Open(1, port, stop) != 0) {
        return false;
    }

    m_relay.SetOwnNatType(m_natType);
    // The lobby gets "008" for each type outside 0 to 6, whereas NatCode alone would give "009"
    // for -1 or 8.
    const std::string natCode =
        m_natType >= 0 && m_natType <= 6 ? CRelayClient::NatCode(m_natType) : "008";
    const std::string publicAddress = m_transport.PublicAddress();
    const std::string exa = publicAddress.empty() ? "202.202.202.202" : publicAddress;
    const int publicPort = m_transport.PublicPort();
    const int exp = publicPort >= 0 && publicPort <= 65535 ? publicPort : 11111;
    m_exa = exa;
    m_exp = exp;
    if (m_relay.NeedsRegistration()) m_relay.SendRegister(m_exa, m_exp);
    if (!m_natbuddy.LoginMyNATInformation(natCode, exa, exp))
        PostMessage(m_owner, WM_SIP_NAT_LOGIN_FAILED, 0, 0);
    PostMessage(m_owner, WM_SIP_SESSION_READY, 0, 0);
    return true;
}

void CSIPSession::Loop() {
    uint32_t lastRegister = GetTickCount();
    while (ShouldStop() == 0) {
        const uint32_t passStart = GetTickCount();
        if (TickElapsed(lastRegister, passStart) > m_relayRefreshMs) {
            lastRegister = passStart;
            if (m_relay.NeedsRegistration()) m_relay.SendRegister(m_exa, m_exp);
        }
        for (;;) {
            const int user = m_machine.UserStep();
            const int net = m_machine.NetworkStep();
            const int timer = m_machine.TimerStep();
            // A failed read returns -1 and counts as idle here; otherwise a closed connection
            // would keep this loop spinning.
            if (user <= 0 && net <= 0 && timer <= 0) break;
            // A socket that never runs dry (a flood) must not keep a stop out.
            if (ShouldStop() != 0) break;
        }
        // Nothing happens between passes that does not wake the wait: a
        // datagram, a request, a stop, the next timer or relay refresh.
        // Only open TCP connections need a look now and then (their idle
        // time-out); without them an idle session sleeps until woken.
        uint32_t wait = m_transport.TcpConnectionCount() > 0 ? kIdleWaitMs : kNoLimit;
        if (m_relay.NeedsRegistration()) {
            const uint32_t sinceRegister = TickElapsed(lastRegister, GetTickCount());
            // The extra millisecond matches the strict comparison at the top of the loop: with a
            // refresh of 30000 and 10000 gone, the wait is 20001, and at 30001 the registration is
            // sent. Waking at exactly 30000 would find nothing to do.
            const uint32_t untilRegister =
                sinceRegister > m_relayRefreshMs ? 0 : m_relayRefreshMs - sinceRegister + 1;
            if (untilRegister < wait) wait = untilRegister;
        }
        WaitForInput(wait);
    }
}

// Sleeps until input arrives or the next timer falls due, at most ms.
void CSIPSession::WaitForInput(uint32_t ms) {
    // poll takes a signed number and reads -1 as no limit, so kNoLimit is mapped to it and other
    // large values are capped.
    int wait = ms == kNoLimit ? -1 : static_cast<int>(std::min<uint32_t>(ms, INT32_MAX));
    const int due = m_machine.NextTimerDueMs();
    if (due >= 0 && (wait < 0 || due < wait)) wait = due;
    if (wait == 0) return;
    constexpr int kMaxHandles = CSIPTransport::kMaxTcpConnections + 3;
    pollfd fds[kMaxHandles];
    int count = 0;
    fds[count++] = pollfd{m_wakeFd, POLLIN, 0};
    // Once reading has failed, NetworkStep no longer empties the socket. A closed connection stays
    // readable, so polling it would return at once each time and the thread would never sleep.
    if (!m_machine.ReadFailed()) {
        int sockets[kMaxHandles];
        // One place of the array is already taken by the wake descriptor, hence one less for the
        // sockets.
        const int n = m_transport.WaitHandles(sockets, kMaxHandles - 1);
        for (int i = 0; i < n; ++i)
            if (sockets[i] >= 0) fds[count++] = pollfd{sockets[i], POLLIN, 0};
    }
    if (poll(fds, static_cast<nfds_t>(count), wait) > 0 && (fds[0].revents & POLLIN)) {
        // The counter has to be read back to zero, or the next poll would return immediately. The
        // sockets are left alone; NetworkStep reads them.
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = read(m_wakeFd, &value, sizeof value);
    }
}
