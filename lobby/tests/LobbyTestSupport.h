/*
 * Runs a real CLobby against a FakeLobbyServer inside a throwaway folder, so that tests can drive
 * the client without a network or the user's own settings. The fixture redirects the profile
 * folders first, then starts the server and stores its URL, and creates the client last. SignIn
 * builds on this with canned replies and the recording window. TearDown goes the other way, from
 * the window to the folder. The probe forwards calls to members of the client that a test could
 * not reach itself.
 */
#pragma once
#include <Lobby.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "lobby/client/LocalAddressSource.h"
#include "lobbyscrambler/LobbyScrambler.h"
#include "platform/RecordingTarget.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/FakeLobbyServer.h"

// Reaches the lobby client's private channel for tests.
class CLobbyProbe {
public:
    explicit CLobbyProbe(CLobby& lobby) : m_lobby(lobby) {}
    int LoadSetteings() { return m_lobby.LoadSetteings(); }
    int SaveSetteings() { return m_lobby.SaveSetteings(); }
    int SendLobbyCmd(const std::string& q, std::string* reply) {
        return m_lobby.SendLobbyCmd(q, reply);
    }
    int ErrorNoOf(const std::string& reply) { return m_lobby.GetErrorNoFromResMsg(reply); }
    void SetReply(const std::string& reply) { m_lobby.m_strReply = reply; }
    void UpdateMirrorUrl() { m_lobby.UpdateMirrorUrl(); }
    int ParseAddressData(const std::string& reply) { return m_lobby.ParseAddressData(reply); }
    int IsValidIpAddress() { return m_lobby.IsValidIpAddress(); }
    std::string LocalIP() { return m_lobby.LocalIP(); }
    void SetUID(const std::string& uid) {
        // Writes the ID under the client's own lock, so that the change cannot interleave with
        // another holder of that lock.
        std::lock_guard<std::mutex> lock(m_lobby.m_sharedLock);
        m_lobby.m_szUID = uid;
    }
    void SetOnline(int online) { m_lobby.m_bOnline = online; }
    void ClearError() { m_lobby.ErrorClear(); }
    std::string EncodeString(const char* key, const char* text) {
        return m_lobby.EncodeString(key, text);
    }
    std::string DecodeString(const char* text) { return m_lobby.DecodeString(text); }

private:
    // Not owned: a probe must not be used after TearDown has destroyed the client.
    CLobby& m_lobby;
};

// Each test gets its own profile store and data folder, a local address
// that the lobby accepts, and a fake server as lookup and lobby server.
class LobbyTestBase : public ::testing::Test {
protected:
    static constexpr const char* kUid = "100000000001";
    static constexpr const char* kPassword = "secret-1";

    void SetUp() override {
        const char* base = std::getenv("TOVIRA_BINARY_DIR");
        std::string tmpl = std::string(base ? base : "/tmp") + "/lobbytest.XXXXXX";
        // mkdtemp writes the final name over the six X characters, so it needs a writable buffer.
        // On failure the assertion leaves SetUp here, with server and lobby still null.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_home = tmpl;
        // Comes before the first profile access below, so that the store is looked for in this
        // test's folder.
        setenv("XDG_CONFIG_HOME", (m_home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_home + "/data").c_str(), 1);
        lobby_internal::SetLocalAddressSourceForTesting([] { return std::string("10.0.0.5"); });
        server = std::make_unique<FakeLobbyServer>();
        server->Reply("LOOKUP_BS", "<URL>" + server->Url() + "</URL>");
        app_profile::WriteText("OPTION", "LookupServer", server->Url());
        lobby = std::make_unique<CLobby>();
        user.m_strSection = "Default";
        // The client is given a pointer to a fixture member. Since user is declared after lobby,
        // it would be destroyed first; the reset in TearDown makes the client go before it.
        lobby->SetUserData(&user);
        lobby->SetSoftwareID("SID-TEST");
    }

    void TearDown() override {
        // The client lets go of the window while both still exist. The null check covers a SetUp
        // that stopped early.
        if (lobby) lobby->SetCallbackWnd(nullptr);
        lobby.reset();
        server.reset();
        lobby_internal::SetLocalAddressSourceForTesting({});
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(m_home, ec);
    }

    // A sign-in reply with the user's data, scrambled as the server does.
    std::string SignInReply(const std::string& extra = "") {
        // The mail address is scrambled with kUid as key, so it can be read back only with that
        // same ID.
        return "<RES>OK</RES><AID>AID1</AID><NIC>Nick</NIC><MIL>" +
               lobbyscrambler::Scramble(kUid, "me@example.org") + "</MIL><NTF>Welcome</NTF>" +
               extra;
    }

    // Signs in against the fake and waits for the status report that
    // follows (answered with access ID AID2).
    void SignIn() {
        // Both replies are in place before Login, because the status report follows without
        // another call from the test. A failed assertion leaves this helper but not the test that
        // called it.
        server->Reply("AUT", SignInReply());
        server->Reply("STS", "<RES>OK</RES><AID>AID2</AID>");
        lobby->SetCallbackWnd(&window);
        ASSERT_EQ(lobby->Login(kUid, kPassword), 1);
        ASSERT_TRUE(window.WaitFor(WM_STATUS_RESULT, 10000).has_value());
    }

    std::string m_home;
    std::unique_ptr<FakeLobbyServer> server;
    std::unique_ptr<CLobby> lobby;
    CUserData user;
    CRecordingTarget window;
};
