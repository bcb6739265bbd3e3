/*
 * Builds a throwaway certificate authority and one server certificate signed by it, then writes
 * three PEM files. Each certificate goes through the same steps: fresh key, basic fields,
 * extensions, signature. The authority has to be finished first, because the server certificate
 * takes its issuer name and key identifier from it. A failed step throws through Check, and the
 * authority's key lives only in memory until MakeCertificates returns.
 */
#include "service/CertificateMaker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/Paths.h"
#include "service/DatabaseFiles.h"

namespace service {
namespace {

struct Freer {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(FILE* p) const { std::fclose(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer>;
using Cert = std::unique_ptr<X509, Freer>;
using File = std::unique_ptr<FILE, Freer>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("cannot make the certificates: ") + what);
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "no key");
    return key;
}

// Builds an extension from OpenSSL's configuration syntax. The context supplies both certificates
// because some values are computed from them: "hash" digests the subject's public key, "keyid"
// copies the issuer's key identifier. The public key must therefore be set before this is called.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "bad extension");
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// A certificate of subject `name` for `key`, issued by issuer (itself when null).
Cert NewCertificate(const std::string& name, EVP_PKEY* key, X509* issuer, long days) {
    Cert cert(X509_new());
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    Check(cert && X509_set_version(cert.get(), 2) == 1, "no certificate");
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "no random serial");
    // Clearing the top bit keeps the number positive within 16 bytes; a first byte of 0xFF becomes
    // 0x7F. Otherwise DER would need an extra leading zero byte.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    Check(bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())), "bad serial");
    BN_free(bn);
    // Validity starts an hour back, so a client whose clock runs slightly behind still accepts a
    // new certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400L);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    Check(X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>("Tovira development"),
                                     -1, -1, 0) &&
              X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                                         -1, 0),
          "bad name");
    Check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject) == 1,
          "bad issuer");
    Check(X509_set_pubkey(cert.get(), key) == 1, "bad key");
    return cert;
}

// Writes first and then, unless null, second. A server's chain file needs this order: its own
// certificate, then the issuer's.
void WritePem(const std::string& path, X509* first, X509* second) {
    File f(std::fopen(path.c_str(), "w"));
    Check(f && PEM_write_X509(f.get(), first) == 1 &&
              (!second || PEM_write_X509(f.get(), second) == 1),
          path.c_str());
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // The mode given to open counts only when the file is created. An existing key file keeps its
    // old permissions, so they are tightened here before any key bytes are written.
    Check(fd >= 0 && RestrictToOwner(fd), path.c_str());
    File f(fdopen(fd, "w"));
    // A successful fdopen hands the descriptor to f; after a failure it still has to be closed
    // here.
    if (!f) close(fd);
    Check(f && PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          path.c_str());
}

}  // namespace

void MakeCertificates(const std::string& folder, const std::string& address) {
    in_addr ip{};
    // The check also protects the alternative name built below, where a comma in address would
    // start another entry.
    if (inet_pton(AF_INET, address.c_str(), &ip) != 1)
        throw std::runtime_error("cannot make the certificates: \"" + address +
                                 "\" is not an IPv4 address");
    Check(EnsureDirectory(folder), folder.c_str());

    const Key caKey = NewKey();
    const Cert ca = NewCertificate("Tovira development CA", caKey.get(), nullptr, 3650);
    // A path length of 0 lets this authority sign end certificates but no further authorities.
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // The signature covers the extensions, so it comes after the last of them. X509_sign returns
    // the signature's size, hence the test for more than 0.
    Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "cannot sign the authority");

    const Key serverKey = NewKey();
    const Cert server = NewCertificate(address, serverKey.get(), ca.get(), 730);
    AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(server.get(), ca.get(), NID_subject_alt_name,
                 ("IP:" + address + ",DNS:localhost").c_str());
    // Reads the authority's subject key identifier, which must already have been added; "always"
    // makes a missing one an error.
    AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    Check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0,
          "cannot sign the server certificate");

    WriteKey(ServerKeyFile(folder), serverKey.get());
    WritePem(ServerCertificateFile(folder), server.get(), ca.get());
    WritePem(CaFile(folder), ca.get(), nullptr);
}

}  // namespace service
