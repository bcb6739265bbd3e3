#pragma once
#include <openssl/ssl.h>

#include <string>

namespace service {

// The service's side of TLS: its certificate chain and private key, loaded
// once; every connection gets a session of its own.
class TlsContext {
public:
    // Throws std::runtime_error naming the file when either cannot be read
    // or the key does not belong to the certificate.
    TlsContext(const std::string& certificateFile, const std::string& keyFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // A server session on the (non-blocking) socket, or null.
    SSL* NewSession(int fd) const;

private:
    SSL_CTX* m_ctx = nullptr;
};

}  // namespace service
