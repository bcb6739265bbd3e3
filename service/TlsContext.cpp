/*
 * Loads the certificate and key into one OpenSSL context and makes server sessions from it. The
 * constructor either ends with a matching pair or frees the context and throws.
 */
#include "service/TlsContext.h"

#include <openssl/err.h>

#include <stdexcept>

namespace service {
namespace {
std::string LastError() {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    // OpenSSL queues errors per thread; leftovers could make a later SSL_get_error report a
    // failure that is not its own.
    ERR_clear_error();
    return text;
}
}  // namespace

TlsContext::TlsContext(const std::string& certificateFile, const std::string& keyFile) {
    m_ctx = SSL_CTX_new(TLS_server_method());
    if (!m_ctx) throw std::runtime_error("cannot set up TLS: " + LastError());
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    // For non-blocking sockets: a write may accept part of the data, and a retry may pass the same
    // bytes from another address.
    SSL_CTX_set_mode(m_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    std::string problem;
    if (SSL_CTX_use_certificate_chain_file(m_ctx, certificateFile.c_str()) != 1)
        problem = "cannot read the TLS certificate " + certificateFile + ": " + LastError();
    else if (SSL_CTX_use_PrivateKey_file(m_ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        problem = "cannot read the TLS key " + keyFile + ": " + LastError();
    else if (SSL_CTX_check_private_key(m_ctx) != 1)
        problem = "the TLS key " + keyFile + " does not belong to " + certificateFile;
    if (!problem.empty()) {
        SSL_CTX_free(m_ctx);
        throw std::runtime_error(problem);
    }
}

TlsContext::~TlsContext() { SSL_CTX_free(m_ctx); }

// The caller owns the session and frees it. The socket stays the caller's too, as SSL_free does
// not close a descriptor set this way.
SSL* TlsContext::NewSession(int fd) const {
    SSL* ssl = SSL_new(m_ctx);
    if (ssl && SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    // Sets the server role without any I/O; the handshake happens in later calls on the session.
    if (ssl) SSL_set_accept_state(ssl);
    return ssl;
}

}  // namespace service
