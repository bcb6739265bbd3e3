// The lobby client against the development service, the server a user of a
// development build meets.
#include <filesystem>

#include "httptext/TaggedText.h"
#include "lobby/tests/LobbyTestSupport.h"
#include "platform/DeploymentSettings.h"
#include "testkit/DevService.h"

namespace {

constexpr const char* kAki = "810000000001";
constexpr const char* kAkiPassword = "aki2demo";
constexpr const char* kBen = "810000000002";

class LobbyDevService : public LobbyTestBase {
protected:
    void SetUp() override {
        LobbyTestBase::SetUp();
        service = std::make_unique<DevService>();
        ASSERT_TRUE(service->Ready()) << service->Log();
        app_profile::WriteText("OPTION", "LookupServer", service->LookupUrl());
        lobby->SetCallbackWnd(&window);
    }
    void TearDown() override {
        LobbyTestBase::TearDown();
        service.reset();
    }
    void SignInAki() {
        ASSERT_EQ(lobby->Login(kAki, kAkiPassword), 1) << lobby->GetLastErrorNo();
        auto status = window.WaitFor(WM_STATUS_RESULT, 10000);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->lParam, 0);
    }
    // Status reports run on threads of their own; the next sign-in waits
    // for the sign-out's report to end.
    void SignOutAndSettle() {
        ASSERT_EQ(lobby->Logout(), 1);
        ASSERT_TRUE(window.WaitFor(WM_STATUS_RESULT, 10000).has_value());
    }
    std::unique_ptr<DevService> service;
};

TEST_F(LobbyDevService, SignInPresenceSelfAndSignOut) {
    EXPECT_EQ(lobby->Login(kAki, "wrong-pass"), 0);
    EXPECT_EQ(lobby->GetLastErrorNo() / 10, 48) << lobby->GetLastErrorNo();  // the server's refusal
    EXPECT_EQ(lobby->IsOnline(), 0);

    SignInAki();
    EXPECT_EQ(lobby->IsOnline(), 1);
    EXPECT_EQ(user.m_strNIC, "Aki");
    EXPECT_FALSE(user.m_strMIL.empty());
    EXPECT_EQ(user.m_arrADV.size(), 2u);
    EXPECT_NE(lobby->GetCurrentServer(), nullptr);

    lobby->SetNetworkStatus(USER_BUSY, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(lobby->SendStatusBody(), 0);
    EXPECT_EQ(lobby->SendAliveMsgBody(), 0);
    ASSERT_EQ(lobby->SendAliveMsg(), 1);
    auto alive = window.WaitFor(WM_ALIVE_RESULT, 10000);
    ASSERT_TRUE(alive.has_value());
    EXPECT_EQ(alive->lParam, 0);

    user.m_strNIC.clear();
    ASSERT_EQ(lobby->GetMyUserData(), 1);
    EXPECT_EQ(user.m_strUID, kAki);
    EXPECT_EQ(user.m_strNIC, "Aki");
    EXPECT_FALSE(user.m_strMIL.empty());
    EXPECT_EQ(lobby->GetLastErrorNo(), 0);

    // The sign-out's status report clears the online flag on its own thread.
    const std::string aid = app_profile::GetText("OPTION", "AID", "");
    SignOutAndSettle();
    EXPECT_EQ(lobby->IsOnline(), 0);
    // The session is over on both sides: the profile holds no access ID, and
    // the one it held opens nothing.
    EXPECT_EQ(app_profile::GetText("OPTION", "AID", ""), "");
    const std::string self =
        httptext::FetchHttpText(service->LobbyUrl() + "?MD=SLF&UID=" + kAki + "&AID=" + aid);
    EXPECT_EQ(httptext::GetTagValue(self, "RES"), "NG") << self;
    EXPECT_TRUE(httptext::GetTagValue(self, "NIC").empty()) << self;
}

TEST_F(LobbyDevService, AccountRegistrationEditPasswordAndDeletion) {
    // Registration under "AUTO": no T-number is sent, the service assigns one.
    CUserData fresh;
    fresh.m_strSection = "Default";
    fresh.m_strMIL = "carol@example.org";
    fresh.m_strNIC = "Carol";
    CLPrivateProfile profile("HKEY_CURRENT_USER\\Software\\QMT\\Default", 1);
    profile.Write("Mirror", "NUM", 1);
    profile.Write("Mirror", 0, service->LobbyUrl().c_str());
    EXPECT_EQ(lobby->AddUser(&fresh), 1) << lobby->GetLastErrorNo();
    EXPECT_EQ(lobby->AddUser(&fresh), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 512);  // the address is taken now

    SignInAki();
    user.m_strLNM = "Demo";
    user.m_nSEX = 2;
    ASSERT_EQ(lobby->EditUser(), 1) << lobby->GetLastErrorNo();
    user.m_strLNM.clear();
    ASSERT_EQ(lobby->GetMyUserData(), 1);
    EXPECT_EQ(user.m_strLNM, "Demo");
    EXPECT_EQ(user.m_nSEX, 2);

    ASSERT_EQ(lobby->ChangePassword("aki3demo"), 1) << lobby->GetLastErrorNo();
    SignOutAndSettle();
    EXPECT_EQ(lobby->Login(kAki, kAkiPassword), 0);
    ASSERT_EQ(lobby->Login(kAki, "aki3demo"), 1);
    ASSERT_TRUE(window.WaitFor(WM_STATUS_RESULT, 10000).has_value());

    // A user deletes the account signed in with.
    ASSERT_TRUE(service->Admin("add-user 810000000009 gone2soon Gone gone@example.org"));
    SignOutAndSettle();
    ASSERT_EQ(lobby->Login("810000000009", "gone2soon"), 1);
    ASSERT_TRUE(window.WaitFor(WM_STATUS_RESULT, 10000).has_value());
    ASSERT_EQ(lobby->DelUser("810000000009", "gone2soon"), 1) << lobby->GetLastErrorNo();
    EXPECT_TRUE(user.m_strUID.empty());
    EXPECT_EQ(lobby->Login("810000000009", "gone2soon"), 0);
}

TEST_F(LobbyDevService, BuddyListAndOneBuddy) {
    SignInAki();
    ASSERT_EQ(lobby->GetAddressList(), 1);
    ADDRESSBOOK_DATA* ben = lobby->GetAddressData(0);
    ASSERT_NE(ben, nullptr);
    EXPECT_STREQ(ben->szUID, kBen);
    EXPECT_STREQ(ben->szGNM, "Friends");
    // The demo's Ben is offline with his voice mailbox on.
    EXPECT_EQ(ben->nStatus, USER_STATUS4);

    EXPECT_EQ(lobby->AdrAddUser(kAki, "Friends", nullptr), 0);
    EXPECT_EQ(lobby->GetLastErrorNo(), 21008);

    USERSTATUSTYPE status = USER_ONLINE;
    ASSERT_EQ(lobby->GetUserStatus(kBen, &status), 1) << lobby->GetLastErrorNo();
    EXPECT_EQ(status, USER_STATUS4);
    ADDRESSBOOK_DATA* one = lobby->GetAddressData(kBen);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one, ben);  // merged into the same record

    char fid[] = "810000000002";
    ASSERT_EQ(lobby->AdrDelUser(fid), 1) << lobby->GetLastErrorNo();
    EXPECT_EQ(lobby->GetAddressCnt(), 0);
    EXPECT_EQ(lobby->GetAddressList(), 0);
    ASSERT_EQ(lobby->AdrAddUser(kBen, "Work mates", "Benny"), 1) << lobby->GetLastErrorNo();
    ASSERT_EQ(lobby->GetAddressCnt(), 1);
    EXPECT_STREQ(lobby->GetAddressData(0)->szGNM, "Work mates");
}

// The client cuts the encoded group name to 80 characters; the service takes
// every group name the client can send, also one cut inside a character.
TEST_F(LobbyDevService, GroupNamesAsLongAsTheClientSendsThem) {
    ASSERT_TRUE(service->Admin("add-user 810000000007 cho7demo Cho cho@example.org"));
    ASSERT_TRUE(service->Admin("add-user 810000000008 dai8demo Dai dai@example.org"));
    SignInAki();
    const std::string ascii(75, 'g');  // 75 encoded characters
    EXPECT_EQ(lobby->AdrAddUser("810000000007", ascii.c_str(), nullptr), 1)
        << lobby->GetLastErrorNo();
    // Nine three-byte characters encode to 81 characters: the cut ends inside
    // the ninth, which the service drops.
    std::string wide;
    for (int i = 0; i < 9; ++i) wide += "\xE5\x8F\x8B";
    ASSERT_EQ(lobby->AdrAddUser("810000000008", wide.c_str(), nullptr), 1)
        << lobby->GetLastErrorNo();
    ASSERT_EQ(lobby->GetAddressList(), 3);
    EXPECT_NE(lobby->GetLastReply().find("<GNM>" + ascii + "</GNM>"), std::string::npos);
    EXPECT_NE(lobby->GetLastReply().find("<GNM>" + wide.substr(0, 24) + "</GNM>"),
              std::string::npos);
}

TEST_F(LobbyDevService, VoiceMailHistoryAdsAndMirrors) {
    SignInAki();
    if (service->Log().find("voice-mail lists are not served") != std::string::npos) {
        GTEST_SKIP() << "the service runs without its voice-mail port: " << service->Log();
    }
    ASSERT_EQ(lobby->GetVMSData(), 1) << lobby->GetLastErrorNo();
    ASSERT_EQ(lobby->GetVMSCount(), 1);
    EXPECT_EQ(lobby->GetVMSItem(0)->m_strNIC, "Ben");
    EXPECT_EQ(lobby->IsGetNewVmsItem(), 1);

    EXPECT_EQ(lobby->HistoryPutBody(kBen), 0);
    ASSERT_EQ(lobby->HistoryGet(nullptr), 1) << lobby->GetLastErrorNo();
    EXPECT_NE(lobby->GetLastReply().find(kBen), std::string::npos);

    ASSERT_EQ(lobby->WriteADFile(), 1);
    EXPECT_TRUE(std::filesystem::exists(lobby->GetADFilename()));

    // The sign-in reply's mirror list replaced the looked-up server.
    ASSERT_NE(lobby->GetServer(0), nullptr);
    EXPECT_STREQ(lobby->GetCurrentServer(), lobby->GetServer(0));
}

}  // namespace

namespace {

// Every lobby URL over HTTPS: the service's certificate comes from a private
// CA that the client trusts through the deployment setting HttpsCaFile.
class LobbyDevServiceHttps : public LobbyTestBase {
protected:
    void SetUp() override {
        LobbyTestBase::SetUp();
        service = std::make_unique<DevService>(true);
        ASSERT_TRUE(service->Ready()) << service->Log();
        app_profile::WriteText("OPTION", "LookupServer", service->LookupUrl());
        lobby->SetCallbackWnd(&window);
    }
    void TearDown() override {
        deployment::Override(deployment::kHttpsCaFile, "");
        LobbyTestBase::TearDown();
        service.reset();
    }
    std::unique_ptr<DevService> service;
};

TEST_F(LobbyDevServiceHttps, SignsInOverHttpsWithThePrivateCaOnly) {
    ASSERT_EQ(service->LookupUrl().rfind("https://", 0), 0u);
    // Without the CA the service's certificate is not trusted: nothing is sent.
    EXPECT_EQ(lobby->Login(kAki, kAkiPassword), 0);
    EXPECT_EQ(lobby->IsOnline(), 0);

    deployment::Override(deployment::kHttpsCaFile, service->CaFile());
    ASSERT_EQ(lobby->Login(kAki, kAkiPassword), 1) << lobby->GetLastErrorNo();
    ASSERT_TRUE(window.WaitFor(WM_STATUS_RESULT, 10000).has_value());
    // The lookup handed out the lobby's HTTPS URL.
    ASSERT_NE(lobby->GetCurrentServer(), nullptr);
    EXPECT_EQ(std::string(lobby->GetCurrentServer()).rfind("https://", 0), 0u)
        << lobby->GetCurrentServer();
    EXPECT_EQ(lobby->GetAddressList(), 1);
    // The voice-mail list follows the lobby onto HTTPS.
    if (service->Log().find("voice-mail lists are not served") == std::string::npos) {
        EXPECT_EQ(lobby->GetVMSData(), 1) << lobby->GetLastErrorNo();
    }
    // The same port refuses plain HTTP.
    std::string plain = service->LobbyUrl();
    plain.replace(0, 5, "http");
    EXPECT_EQ(httptext::FetchHttpText(plain + "?MD=SLF&UID=" + kAki), "");
    ASSERT_EQ(lobby->Logout(), 1);
    ASSERT_TRUE(window.WaitFor(WM_STATUS_RESULT, 10000).has_value());
}

}  // namespace
