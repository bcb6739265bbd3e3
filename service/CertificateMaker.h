#pragma once
#include <string>

namespace service {

// A private certificate authority and a server certificate it signs, for
// running the service over HTTPS on a development machine. Written to
// folder (created 0700 when missing):
//   ca.pem      the authority's certificate: what clients trust
//               (the deployment setting HttpsCaFile)
//   server.pem  the server certificate for `address` (an IP address; the
//               name "localhost" too), followed by the authority's
//   server.key  its private key, mode 0600
// The authority's own key is never written: nothing else can be signed
// with it. Keys are ECDSA P-256, signatures SHA-256; the authority is good
// for ten years, the server certificate for two. Throws std::runtime_error
// when a file cannot be written or the address is not an IPv4 address.
void MakeCertificates(const std::string& folder, const std::string& address);

// The three file names inside a folder made by MakeCertificates.
inline std::string CaFile(const std::string& folder) { return folder + "/ca.pem"; }
inline std::string ServerCertificateFile(const std::string& folder) {
    return folder + "/server.pem";
}
inline std::string ServerKeyFile(const std::string& folder) { return folder + "/server.key"; }

}  // namespace service
