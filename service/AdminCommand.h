#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace service {

class ServiceContext;

// "tovira-service admin --db PATH <command> ..." : maintenance of the
// database while the service runs or not. Prints results to out, errors
// to err; returns the process exit code.
class AdminCommand {
public:
    AdminCommand(ServiceContext& ctx, std::ostream& out, std::ostream& err)
        : m_ctx(ctx), m_out(out), m_err(err) {}

    int Run(const std::vector<std::string>& args);
    static void PrintUsage(std::ostream& out);

    // The demo accounts (also in service/README.md).
    static constexpr const char* kDemoUser1 = "810000000001";
    static constexpr const char* kDemoUser2 = "810000000002";
    static constexpr const char* kDemoPassword1 = "aki2demo";
    static constexpr const char* kDemoPassword2 = "ben2demo";

private:
    int AddUser(const std::vector<std::string>& a);
    int SetPassword(const std::vector<std::string>& a);
    int AddBuddy(const std::vector<std::string>& a);
    int AddVoiceMail(const std::vector<std::string>& a);
    int SetPin(const std::vector<std::string>& a);
    int SeedDemo();
    int Fail(const std::string& message);

    ServiceContext& m_ctx;
    std::ostream& m_out;
    std::ostream& m_err;
};

}  // namespace service
