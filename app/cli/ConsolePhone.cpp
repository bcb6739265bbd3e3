/*
 * Runs a phone from text commands, typed or read from a script. Run signs in, builds the call
 * objects on the signed-in lobby, and stays in Loop until quit, end of input, a stop request or a
 * fatal event. Loop sleeps in poll, then handles messages, ticks the call objects and executes
 * commands. Calls report back through OnCallEvent, which prints a line, counts the events a script
 * can wait for and sets flags that Loop acts on. Teardown goes in reverse, because the telephone
 * call uses the call control, which in turn uses the lobby.
 */
#include "app/cli/ConsolePhone.h"

#include <Brisca.h>
#include <Lobby.h>
#include <Ulmo.h>
#include <Voxa.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/callcontrol/CallControl.h"
#include "app/callcontrol/PhoneCall.h"
#include "app/callcontrol/SipPort.h"
#include "app/cli/ConsoleText.h"
#include "platform/QueuedTarget.h"
#include "platform/Tick.h"
#include "platform/profile/ProfileStore.h"
#include "softwareid/SoftwareId.h"

namespace {
// Presence is refreshed on the buddies command and otherwise once a minute.
constexpr uint32_t kBuddyRefreshMs = 60000;
// How long Loop waits for the Closed event once it is exiting, so that an engine that does not
// answer cannot hold the program open.
constexpr uint32_t kExitLimitMs = 15000;

// Milliseconds from now until the tick due (0 when it has passed).
uint32_t MsUntil(uint32_t due, uint32_t now) {
    // The signed difference stays right when the 32-bit tick count wraps: due 0x10 and now
    // 0xFFFFFFF0 give 32 ms, while due 100 and now 150 give -50, hence 0. It holds for times less
    // than 2^31 ms apart, about 24 days.
    const int32_t left = static_cast<int32_t>(due - now);
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

const char* StatusWord(int status) {
    switch (status) {
        case USER_ONLINE:
            return "online";
        case USER_BUSY:
            return "busy";
        case USER_AWAY:
            return "away";
        case USER_OFFLINE:
        case USER_STATUS4:
            return "offline";
        default:
            return "unknown";
    }
}

// Peer "Bob" with number "810000000002" gives "Bob (810000000002)"; when both are the same it is
// shown once. Both parts come from the call, so they are escaped for the terminal.
std::string Who(const CCallEvent& e) {
    std::string who = EscapeForTerminal(e.peer.empty() ? e.number : e.peer);
    if (!e.number.empty() && e.number != e.peer) who += " (" + EscapeForTerminal(e.number) + ")";
    return who.empty() ? "unknown" : who;
}

const char* PlacedText(CCallControl::Placed p) {
    switch (p) {
        case CCallControl::Placed::Dialling:
            // Null means the call is under way, so Execute prints no error; the "calling" line
            // comes from OnCallEvent.
            return nullptr;
        case CCallControl::Placed::NotSignedIn:
            return "not signed in";
        case CCallControl::Placed::CallActive:
            return "a call is already active (hangup first)";
        case CCallControl::Placed::EmptyTarget:
            return "nothing to call";
        case CCallControl::Placed::NotABuddy:
            return "that T-number is not in your buddy list";
        case CCallControl::Placed::BuddyNotOnline:
            return "that buddy is not online";
        case CCallControl::Placed::NoProxy:
            return "no SIP proxy is known for telephone numbers (is the session ready?)";
    }
    return "refused";
}
}  // namespace

CConsolePhone::CConsolePhone(FILE* out) : m_out(out) {}

std::atomic<CLobby*> CConsolePhone::s_lobby{nullptr};

CConsolePhone::~CConsolePhone() { s_lobby.store(nullptr); }

void CConsolePhone::StopNetworkWaits() {
    if (CLobby* lobby = s_lobby.load()) lobby->StopRequests();
}

void CConsolePhone::Print(const std::string& line) {
    std::fprintf(m_out, "%s\n", line.c_str());
    // Flushed line by line, so a program reading the output through a pipe sees each event as it
    // happens.
    std::fflush(m_out);
}

// Counts add up over the whole run and are not reset; WaitSatisfied compares them with the number
// already used up by waits.
void CConsolePhone::Count(const std::string& event) { ++m_happened[event]; }

void CConsolePhone::OnCallEvent(const CCallEvent& e) {
    switch (e.kind) {
        case CCallEvent::SessionReady:
            Print("session ready on SIP port " + std::to_string(m_sipPort) +
                  " (sip:" + EscapeForTerminal(m_user->m_strUID) + "@" +
                  EscapeForTerminal(m_user->m_strLocalIP) + ":" + std::to_string(m_sipPort) + ")");
            Count("ready");
            break;
        case CCallEvent::NatLoginFailed:
            Print("note: the lobby did not take our NAT data; buddy calls may not get through");
            break;
        case CCallEvent::SessionFailed:
            Print("error: " + e.text);
            // Makes Loop start its exit and Run return 3. SignedOut below does the same.
            m_fatal = true;
            break;
        case CCallEvent::Calling:
            Print("calling " + Who(e));
            Count("calling");
            break;
        case CCallEvent::Ringing:
            Print("ringing from " + Who(e));
            Count("ringing");
            // Only noted here. PumpMessages answers after HandleMessage has returned, so the call
            // control is not entered again from inside its own event.
            if (m_autoAnswer) m_answerPending = true;
            break;
        case CCallEvent::Connected:
            Print("connected with " + Who(e));
            Count("connected");
            break;
        case CCallEvent::Ended:
            Print("ended: " + e.text);
            Count("ended");
            break;
        case CCallEvent::Chat:
            Print("chat from " + EscapeForTerminal(e.peer) + ": " + EscapeForTerminal(e.text));
            Count("chat");
            break;
        case CCallEvent::NatFailure:
            Print("error: " + e.text);
            break;
        case CCallEvent::SignedOut:
            Print("signed out: " + e.text);
            m_fatal = true;
            break;
        case CCallEvent::Closed:
            // Ends Loop's exit wait early, or starts the exit if the engine closes unasked.
            m_closed = true;
            break;
        case CCallEvent::PhoneProgress:
            Print("phone: " + e.text);
            break;
        case CCallEvent::PhoneConnected:
            Print("phone: connected; dialling " + EscapeForTerminal(e.number));
            Count("phone-connected");
            break;
        case CCallEvent::PhoneEnded:
            Print("phone: ended: " + e.text);
            Count("phone-ended");
            break;
    }
}

bool CConsolePhone::SignIn(const CConsoleOptions& options) {
    m_user = std::make_unique<CUserData>();
    m_lobby = std::make_unique<CLobby>();
    // Set before Login, so that StopNetworkWaits can already reach the lobby while sign-in is
    // waiting on the network.
    s_lobby.store(m_lobby.get());
    m_window = std::make_unique<CQueuedTarget>();
    m_user->m_strSection = app_profile::GetText("OPTION", "LBS", "");
    if (m_user->m_strSection.empty()) m_user->m_strSection = "Default";
    m_user->Load();
    // A T-number given in the options wins over the saved one.
    const std::string uid = options.uid.empty() ? m_user->m_strUID : options.uid;
    std::string password = options.password;
    // The saved password belongs to the saved T-number, so it is not used when the options name a
    // different one.
    if (password.empty() && uid == m_user->m_strUID) password = m_user->m_strPWD;
    // A script run does not prompt: without a given or saved password it fails with the error
    // below.
    if (password.empty() && !uid.empty() && options.askPassword && options.scriptPath.empty())
        password = options.askPassword(uid);
    if (uid.empty()) {
        Print("error: no T-number: give one (tovira-cli 810000000001) or sign in once to save it");
        return false;
    }
    if (password.empty()) {
        Print("error: no password for " + EscapeForTerminal(uid) +
              ": set TOVIRA_PASSWORD or run on a terminal");
        return false;
    }
    m_lobby->SetUserData(m_user.get());
    m_lobby->SetSoftwareID(softwareid::ForTemplate(softwareid::kEnglishTemplate).c_str());
    m_lobby->SetCallbackWnd(m_window.get());
    // Must come before Login, because the port goes to the lobby with the sign-in.
    m_sipPort = sipport::ChooseAndReport(*m_lobby, GetTickCount());
    Print("signing in as " + EscapeForTerminal(uid) + " ...");
    if (!m_lobby->Login(uid.c_str(), password.c_str())) {
        const int error = m_lobby->GetLastErrorNo();
        std::string why = "error " + std::to_string(error);
        // An unusable address replaces the error number as the likelier cause, while the server
        // errors below are added after whichever reason stands.
        if (!m_lobby->MyAddressUsable()) why = "no usable network address";
        if (!m_lobby->GetLookupError().empty()) why += "; lookup server not accessible";
        if (!m_lobby->GetBuddyError().empty()) why += "; lobby server not accessible";
        Print("error: sign-in failed: " + why);
        return false;
    }
    // Saved only once the lobby has accepted them, so a mistyped password does not replace a
    // working one.
    m_user->m_strUID = uid;
    m_user->m_strPWD = password;
    m_user->Save();
    Print("signed in as " + EscapeForTerminal(m_user->m_strNIC) + " (" + EscapeForTerminal(uid) +
          ")");
    if (!m_lobby->GetNotice().empty()) Print("notice: " + EscapeForTerminal(m_lobby->GetNotice()));
    m_lobby->SetNetworkStatus(USER_ONLINE, nullptr, 0, 0, 0, 0);
    m_lobby->SendStatus();
    m_lobby->GetVMSData();
    return true;
}

// Returns 0 after a normal end, 1 when a wait timed out, 2 when sign-in failed, 3 after a fatal
// event and 64 when the script cannot be opened. A fatal event outranks a failed wait.
int CConsolePhone::Run(const CConsoleOptions& options, const std::atomic<bool>& stop) {
    m_autoAnswer = options.autoAnswer;
    if (!options.scriptPath.empty()) {
        const int fd = open(options.scriptPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Print("error: cannot read the script " + EscapeForTerminal(options.scriptPath));
            return 64;
        }
        m_input = std::make_unique<CLineSource>(fd, true, CConsoleCommand::kMaxLine);
    } else {
        // Input is read on the same thread that handles calls, so a read with nothing to deliver
        // must return at once. The other flags are kept.
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        m_input = std::make_unique<CLineSource>(STDIN_FILENO, false, CConsoleCommand::kMaxLine);
    }
    if (!gUlmo.Start(nullptr)) Print("note: NAT discovery did not start; calls may fail");
    int code = 0;
    if (!SignIn(options)) {
        code = 2;
    } else {
        m_control = std::make_unique<CCallControl>(m_voxa, *m_lobby, *m_user, m_natbuddy,
                                                   m_window.get(), *this);
        m_control->Start(m_sipPort, app_profile::GetInt("OPTION", "VOICE_R", 6701));
        m_phone = std::make_unique<CPhoneCall>(*m_control, *m_user, m_window.get(), *this);
        // Besides printing the list, this fills m_buddyStatus, so the later quiet refreshes report
        // just the changes.
        RefreshBuddies(true);
        Loop(options, stop);
        // The telephone call holds a reference to the call control, so it goes first.
        m_phone.reset();
        m_control->Shutdown();
        m_lobby->SetCallbackWnd(nullptr);
        Print("signed out");
        code = m_fatal ? 3 : m_waitFailed ? 1 : 0;
    }
    // The call control refers to the lobby and must be gone before it. After a failed sign-in the
    // pointer is null and this does nothing.
    m_control.reset();
    m_lobby.reset();
    gUlmo.Stop(5000);
    return code;
}

void CConsolePhone::PumpMessages() {
    while (auto m = m_window->Take()) {
        // The telephone call sees each message first; one it handles does not reach the call
        // control.
        if (m_phone->HandleMessage(m->message, m->wParam, m->lParam)) continue;
        m_control->HandleMessage(m->message, m->wParam, m->lParam);
        if (m_answerPending) {
            m_answerPending = false;
            m_control->Answer();
        }
    }
}

bool CConsolePhone::WaitSatisfied() {
    // Each event satisfies one wait, even if it came before the wait began. With "connected"
    // counted twice and used once, the next wait for it passes at once, and the one after needs a
    // third connection.
    if (m_happened[m_waitEvent] > m_consumed[m_waitEvent]) {
        ++m_consumed[m_waitEvent];
        return true;
    }
    return false;
}

void CConsolePhone::Loop(const CConsoleOptions&, const std::atomic<bool>& stop) {
    bool exiting = false;
    bool engineExit = false;
    uint32_t exitStart = 0;
    uint32_t lastBuddies = GetTickCount();
    for (;;) {
        // While a wait or sleep is running, input is left unread and poll gets -1, which it
        // ignores. Otherwise waiting input would wake the loop again and again.
        const bool reading = !exiting && m_waitEvent.empty() && !m_sleeping && !m_input->Finished();
        // Sleep until a message, input, a signal or the next due time:
        // nothing here runs on a fixed pass.
        uint32_t wait = std::min(m_control->NextDueInMs(), m_phone->NextDueInMs());
        const auto until = [&](uint32_t due) {
            wait = std::min(wait, MsUntil(due, GetTickCount()));
        };
        if (exiting) until(exitStart + kExitLimitMs);
        if (!m_waitEvent.empty()) until(m_waitUntil);
        if (m_sleeping) until(m_sleepUntil);
        if (!exiting) until(lastBuddies + kBuddyRefreshMs);
        if (stop) wait = 0;
        pollfd fds[3] = {{m_window->WaitHandle(), POLLIN, 0},
                         {reading ? m_input->Fd() : -1, POLLIN, 0},
                         {exiting ? -1 : m_stopWakeFd, POLLIN, 0}};
        // UINT32_MAX means nothing is due, so poll waits without a limit. Other values are capped
        // because poll takes a signed int.
        poll(fds, 3,
             wait == UINT32_MAX ? -1 : static_cast<int>(std::min<uint32_t>(wait, INT32_MAX)));
        // Tests for any event, not just POLLIN, so a closed pipe is noticed as well.
        if (fds[1].revents) m_input->Fill();
        PumpMessages();
        m_control->Tick();
        m_phone->Tick();
        const uint32_t now = GetTickCount();

        if (exiting) {
            // A telephone call ends first, then the engine.
            if (!engineExit && !m_phone->Active()) {
                engineExit = true;
                m_control->Exit();
            }
            if (m_closed || TickElapsed(exitStart, now) >= kExitLimitMs) break;
            continue;
        }
        if (stop || m_fatal || m_closed) {
            exiting = true;
        }
        if (!m_waitEvent.empty()) {
            // Checked before the deadline, so an event that arrives in the same pass as the
            // timeout still counts.
            if (WaitSatisfied()) {
                m_waitEvent.clear();
            } else if (static_cast<int32_t>(now - m_waitUntil) >= 0) {
                Print("error: wait " + m_waitEvent + " timed out");
                // The script carries on after a timeout; the failure shows in Run's return value.
                m_waitFailed = true;
                m_waitEvent.clear();
            }
        }
        if (m_sleeping && static_cast<int32_t>(now - m_sleepUntil) >= 0) m_sleeping = false;
        if (!exiting && TickElapsed(lastBuddies, now) >= kBuddyRefreshMs) {
            lastBuddies = now;
            RefreshBuddies(false);
        }
        std::string line;
        // Stops as soon as a command starts a wait or sleep. The lines after it stay in m_input
        // until that is over.
        while (!exiting && m_waitEvent.empty() && !m_sleeping && m_input->Next(line)) {
            const CConsoleCommand command = CConsoleCommand::Parse(line);
            if (command.kind == CConsoleCommand::Quit) {
                exiting = true;
                break;
            }
            Execute(command);
        }
        // The end of input acts like quit, but a wait or sleep begun by the last line is allowed
        // to finish first.
        if (!exiting && m_input->Finished() && m_waitEvent.empty() && !m_sleeping) exiting = true;
        if (exiting) {
            // Reached once, since later passes turn off at the exiting branch above. The exit
            // limit counts from here.
            exitStart = now;
            m_phone->HangUp();
        }
    }
}

void CConsolePhone::Execute(const CConsoleCommand& c) {
    switch (c.kind) {
        case CConsoleCommand::None:
            break;
        case CConsoleCommand::Invalid:
            Print("error: " + c.error);
            break;
        case CConsoleCommand::Call:
        case CConsoleCommand::ProxyCall: {
            // A telephone number goes through the SIP proxy; "sip:" is the
            // scheme a user may type, not part of the address.
            std::string target = c.argument;
            // Removed before the test for "+", so "sip:+81312345678" also goes through the proxy.
            // Only the lower-case form is recognised.
            if (target.rfind("sip:", 0) == 0) target = target.substr(4);
            const bool viaProxy =
                c.kind == CConsoleCommand::ProxyCall || (!target.empty() && target[0] == '+');
            if (m_phone->Active()) {
                Print("error: a telephone call is active (hangup first)");
                break;
            }
            const CCallControl::Placed placed =
                viaProxy ? m_control->PlaceProxyCall(target) : m_control->PlaceCall(target);
            if (const char* why = PlacedText(placed)) Print(std::string("error: ") + why);
            break;
        }
        case CConsoleCommand::Answer:
            if (!m_control->Answer()) Print("error: no call is ringing");
            break;
        case CConsoleCommand::Hangup:
            // The telephone call comes first: if it was hung up, the call control is not asked, so
            // one hangup ends one call. Mute below uses the same order.
            if (!m_phone->HangUp() && !m_control->HangUp()) Print("error: no call to hang up");
            break;
        case CConsoleCommand::Chat:
            if (m_control->SendChat(c.argument)) {
                Print("chat sent");
            } else {
                Print("error: chat needs a connected call");
            }
            break;
        case CConsoleCommand::Mute:
            if (m_phone->ToggleMute()) {
                Print(m_phone->IsMuted() ? "microphone muted" : "microphone on");
            } else if (m_control->ToggleMute()) {
                Print(m_control->IsMuted() ? "microphone muted" : "microphone on");
            } else {
                Print("error: Not Connected.");
            }
            break;
        case CConsoleCommand::Dial: {
            std::string why;
            if (!m_phone->Dial(c.argument, &why)) Print("error: " + why);
            break;
        }
        case CConsoleCommand::Key:
            if (!m_phone->Key(c.argument[0])) Print("error: keys need a connected telephone call");
            break;
        case CConsoleCommand::Buddies:
            RefreshBuddies(true);
            break;
        case CConsoleCommand::Status: {
            // Parse lets through "on", "busy" and "away" alone, so whatever is left here is "on".
            const int status = c.argument == "busy"   ? USER_BUSY
                               : c.argument == "away" ? USER_AWAY
                                                      : USER_ONLINE;
            m_control->SetPresence(status);
            Print(std::string("status ") + StatusWord(status));
            break;
        }
        case CConsoleCommand::Voicemail:
            ListVoicemail();
            break;
        case CConsoleCommand::Wait:
            m_waitEvent = c.argument;
            // Rounded to whole milliseconds: 1.5 seconds become 1500. The longest wait, 3600
            // seconds, is far below the range the signed tick comparison can handle.
            m_waitUntil = GetTickCount() + static_cast<uint32_t>(std::lround(c.seconds * 1000));
            // The event may have come before this line was read, as when "call" has already caused
            // "calling"; then the script goes on without a pause.
            if (WaitSatisfied()) m_waitEvent.clear();
            break;
        case CConsoleCommand::Sleep:
            m_sleeping = true;
            m_sleepUntil = GetTickCount() + static_cast<uint32_t>(std::lround(c.seconds * 1000));
            break;
        case CConsoleCommand::Help:
            // The summary ends with its own newline, so it is not sent through Print, which would
            // add another.
            std::fputs(CConsoleCommand::Summary(), m_out);
            std::fflush(m_out);
            break;
        // Loop acts on quit before it gets here; the case keeps the switch complete.
        case CConsoleCommand::Quit:
            break;
    }
}

void CConsolePhone::RefreshBuddies(bool printAll) {
    const int n = m_lobby->GetAddressList();
    if (n < 0) {
        // The refresh done once a minute stays silent on failure, and the known states are kept
        // for the next one.
        if (printAll) Print("error: the buddy list could not be read");
        return;
    }
    if (printAll) Print("buddies: " + std::to_string(m_lobby->GetAddressCnt()));
    for (int i = 0; i < m_lobby->GetAddressCnt(); ++i) {
        const ADDRESSBOOK_DATA* b = m_lobby->GetAddressData(i);
        if (!b) continue;
        auto known = m_buddyStatus.find(b->szUID);
        // A buddy seen for the first time counts as changed, so one added during the run is
        // announced by the next quiet refresh.
        const bool changed = known == m_buddyStatus.end() || known->second != b->nStatus;
        m_buddyStatus[b->szUID] = b->nStatus;
        if (!printAll && !changed) continue;
        Print("buddy " + EscapeForTerminal(b->szNIC) + " (T#" + EscapeForTerminal(b->szUID) +
              ") is " + StatusWord(b->nStatus) +
              (b->szGNM[0] ? ", group " + EscapeForTerminal(b->szGNM) : ""));
    }
}

void CConsolePhone::ListVoicemail() {
    // Fetches the list afresh, so mails that came in after sign-in are included.
    if (!m_lobby->GetVMSData()) {
        Print("error: the voice-mail list could not be read");
        return;
    }
    const int n = m_lobby->GetVMSCount();
    Print("voice mails: " + std::to_string(n));
    for (int i = 0; i < n; ++i) {
        const CVmsItem* v = m_lobby->GetVMSItem(i);
        if (!v) continue;
        // Numbered from 1 by place in the list; a skipped entry leaves a gap and does not shift
        // the numbers after it. A zero m_nFLG marks the mail as new.
        Print("  " + std::to_string(i + 1) + ". from " + EscapeForTerminal(v->m_strNIC) + " (" +
              EscapeForTerminal(v->m_strSIP) + "), " + std::to_string(v->m_nSEC) + " s" +
              (v->m_nFLG ? "" : ", new"));
    }
}
