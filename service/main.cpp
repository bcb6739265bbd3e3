// tovira-service: the lookup, lobby, key and voice-mail list servers in one
// process, for trying Tovira offline and for end-to-end tests.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "service/AdminCommand.h"
#include "service/CertificateMaker.h"
#include "service/DatabaseFiles.h"
#include "service/InstanceLock.h"
#include "service/LabCommand.h"
#include "service/ServiceConfig.h"
#include "service/ServiceContext.h"
#include "service/ServiceRunner.h"
#include "service/StopSignals.h"

namespace {

// XDG_STATE_HOME wins unless it is unset or empty, then HOME, then the current folder.
// HOME=/home/aki gives /home/aki/.local/state/tovira-service/service.db. The path is returned even
// when the folder could not be made.
std::string DefaultDbPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    const std::string dir = (state && *state)
                                ? std::string(state) + "/tovira-service"
                                : std::string(home ? home : ".") + "/.local/state/tovira-service";
    // Our own folder: nobody else's business, even where it existed before.
    if (EnsureDirectory(dir)) chmod(dir.c_str(), S_IRWXU);
    return dir + "/service.db";
}

// Runs the servers until a stop signal arrives. Returns 0 after an orderly stop and 1 when the
// lock is taken or the start fails. The lock is declared before the runner, so it outlives it.
int Serve(service::ServiceContext& ctx, const std::string& dbPath) {
    service::InstanceLock lock(dbPath);
    if (!lock.Held()) {
        std::fprintf(stderr, "tovira-service: another service is already running on %s\n",
                     dbPath.c_str());
        return 1;
    }
    // Wait for the stop signal in this thread; the servers' threads must not take it.
    sigset_t stopSignals = service::BlockStopSignals();

    service::ServiceRunner runner(ctx);
    std::string error;
    if (!runner.Start(&error)) {
        std::fprintf(stderr, "tovira-service: %s\n", error.c_str());
        return 1;
    }
    const auto& c = ctx.config;
    std::printf("tovira-service: database %s\n", dbPath.c_str());
    std::printf("tovira-service: lookup %s\n", c.LookupUrl().c_str());
    std::printf("tovira-service: lobby %s (port %d)\n", c.LobbyUrl().c_str(), runner.LobbyPort());
    std::printf("tovira-service: key %s (port %d)\n", c.KeyUrl().c_str(), runner.KeyPort());
    // A port of 0 leaves this line out.
    if (runner.VoiceMailPort())
        std::printf("tovira-service: voice-mail list http://%s:%d/\n", c.bindAddress.c_str(),
                    runner.VoiceMailPort());
    std::printf("tovira-service: relay %s:%d (UDP)\n", c.bindAddress.c_str(), runner.RelayPort());
    std::printf("tovira-service: dial-out gateway %s (UDP and TCP)\n", c.FarlineAddress().c_str());
    std::printf("tovira-service: voice-mail SIP %s (UDP and TCP)\n",
                c.VoiceMailSipAddress().c_str());
    std::printf("tovira-service: ready\n");
    // Stdout is fully buffered when it goes to a pipe or a file; without the flush, a script
    // waiting for the ready line would not see it while this thread sleeps in sigwait.
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    std::printf("tovira-service: stopping\n");
    runner.Stop();
    return 0;
}

// "make-certificates FOLDER [ADDRESS]": a private CA and a server certificate.
int MakeCertificatesCommand(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        service::AdminCommand::PrintUsage(std::cerr);
        return 2;
    }
    const std::string folder = args[0];
    // Without an ADDRESS the certificate is made for 127.0.0.1. An exception from here goes up to
    // main, which prints it and returns 1.
    service::MakeCertificates(folder, args.size() > 1 ? args[1] : "127.0.0.1");
    std::printf("TlsCertificate=%s\nTlsKey=%s\n", service::ServerCertificateFile(folder).c_str(),
                service::ServerKeyFile(folder).c_str());
    std::printf("# clients (deployment.ini): HttpsCaFile=%s\n", service::CaFile(folder).c_str());
    return 0;
}

// lab --https: the lab's own CA and certificate (made once, in <db>.lab/tls),
// and every lookup, lobby and key URL on HTTPS.
void UseLabCertificates(service::ServiceConfig& config, const std::string& dbPath) {
    const std::string folder = service::RealDatabasePath(dbPath) + ".lab/tls";
    struct stat st {};
    // The key file stands for the whole set: while it exists nothing is made anew, so clients can
    // keep the CA file they were given.
    if (stat(service::ServerKeyFile(folder).c_str(), &st) != 0)
        service::MakeCertificates(folder, config.bindAddress);
    config.tlsCertificate = service::ServerCertificateFile(folder);
    config.tlsKey = service::ServerKeyFile(folder);
    std::printf(
        "tovira-service: HTTPS; clients set HttpsCaFile=%s and LookupUrl=%s in deployment.ini\n",
        service::CaFile(folder).c_str(), config.LookupUrl().c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Handled before any option is read, since this command needs neither configuration nor
    // database. The try block further down does not cover it, hence its own.
    if (!args.empty() && args[0] == "make-certificates") {
        try {
            return MakeCertificatesCommand({args.begin() + 1, args.end()});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tovira-service: %s\n", e.what());
            return 1;
        }
    }
    bool admin = false, lab = false, https = false;
    if (!args.empty() && (args[0] == "admin" || args[0] == "lab")) {
        (args[0] == "admin" ? admin : lab) = true;
        args.erase(args.begin());
    }
    std::string dbPath, configPath;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        // An option without its value, such as a final --db, fails this test and lands in rest.
        // When an option is repeated, the last value stands.
        if ((args[i] == "--db" || args[i] == "--config") && i + 1 < args.size()) {
            (args[i] == "--db" ? dbPath : configPath) = args[i + 1];
            ++i;
        } else if (lab && args[i] == "--https") {
            https = true;
        } else if (args[i] == "--help" || args[i] == "-h") {
            service::AdminCommand::PrintUsage(std::cout);
            return 0;
        } else {
            rest.push_back(args[i]);
        }
    }
    // Only admin takes further words. For lab and plain serving a leftover, such as --https
    // without lab, is a usage error with exit code 2.
    if (!admin && !rest.empty()) {
        service::AdminCommand::PrintUsage(std::cerr);
        return 2;
    }
    service::ServiceConfig config = service::ServiceConfig::Defaults();
    std::string error;
    if (!configPath.empty() && !service::ServiceConfig::Load(configPath, config, &error)) {
        std::fprintf(stderr, "tovira-service: %s\n", error.c_str());
        return 2;
    }
    if (dbPath.empty()) dbPath = DefaultDbPath();
    try {
        // This changes config, so it has to come before the context is built from it.
        if (https) UseLabCertificates(config, dbPath);
        service::ServiceContext ctx(config, dbPath);
        if (admin) return service::AdminCommand(ctx, std::cout, std::cerr).Run(rest);
        if (lab) return service::RunLab(ctx, ctx.dbPath);
        // The context's dbPath is the resolved path, so the lock belongs to the same file
        // whichever name --db gave.
        return Serve(ctx, ctx.dbPath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovira-service: %s\n", e.what());
        return 1;
    }
}
