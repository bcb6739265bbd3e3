#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/ServiceConfig.h"
#include "service/ServiceContext.h"
#include "service/ServiceRunner.h"

// A running service on free loopback ports over a fresh database in a
// temporary folder, seeded with the demo data. Requests go through the
// same HTTP fetch the client uses.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Lets a test change the configuration before the service starts.
    virtual void Configure(service::ServiceConfig&) {}

    // GET base + query, e.g. Lobby("?MD=ALV&UID=...").
    std::string Lookup(const std::string& query);
    std::string Lobby(const std::string& query);
    std::string Key(const std::string& query);
    std::string VoiceMail(const std::string& query);

    // Signs uid in with pwd as the client does (scrambled password, local
    // IP 10.0.0.x); returns the reply.
    std::string SignIn(const std::string& uid, const std::string& pwd,
                       const std::string& extra = "");
    // The AID of the last reply of uid (tests keep it like the client does).
    std::string& Aid(const std::string& uid) { return m_aids[uid]; }
    // Lobby command for uid with its current AID appended; keeps the new AID.
    std::string Command(const std::string& uid, const std::string& query);

    static std::string Tag(const std::string& reply, const std::string& tag);
    static int Err(const std::string& reply);  // number before ":" of ERR, 0 when none

    std::string m_dir;
    service::ServiceConfig m_config;
    std::unique_ptr<service::ServiceContext> m_ctx;
    std::unique_ptr<service::ServiceRunner> m_runner;
    std::map<std::string, std::string> m_aids;

    static constexpr const char* kAki = "810000000001";
    static constexpr const char* kBen = "810000000002";
    static constexpr const char* kAkiPwd = "aki2demo";
    static constexpr const char* kBenPwd = "ben2demo";
};

// A fresh temporary folder (mkdtemp under TMPDIR or /tmp).
std::string MakeTempDir();
