/*
 * Builds a two-level X.509 chain with OpenSSL, a self-signed CA and a server certificate signed by
 * it, and writes it as PEM files whose paths go back to the caller. ensureDevCertificates()
 * returns existing files or falls through to makeDevCertificates(), which creates both keys, fills
 * each certificate through newCert() and addExtension(), signs it and then writes. The order
 * matters: public key and issuer come before the extensions, and the signature comes last because
 * it covers them. The CA's private key is held only in memory and is gone on return.
 */
#include "DevCertificates.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace seatserver {
namespace {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

QString fileIn(const QString& dir, const char* name) {
    return QDir(dir).filePath(QString::fromLatin1(name));
}

KeyPtr newKey() {
    return KeyPtr(EVP_EC_gen("P-256"));
}

// Builds the extension from OpenSSL's configuration syntax with no configuration database behind
// it, so `value` must be complete in itself. X509_add_ext() stores a copy, which is why `ext` may
// be freed here.
bool addExtension(X509* cert, X509* issuer, int nid, const QByteArray& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

CertPtr newCert(EVP_PKEY* key, const char* commonName, int validDays) {
    CertPtr cert(X509_new());
    if (!cert)
        return nullptr;
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clears the top bit so that the 128-bit serial is not read as a negative number.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, Deleter<BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
    const long seconds = 24L * 3600L * validDays;
    if (validDays >= 0) {
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), seconds);
    } else {
        // A negative validDays puts the whole one-hour window in the past: -1 gives a start 25
        // hours ago and an end 24 hours ago, so the end still follows the start.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), seconds - 3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), seconds);
    }
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("seat8426 development"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    return cert;
}

// No cipher or passphrase is given, so the PEM is unencrypted. It is built in memory first: a
// failed encoding leaves an existing file untouched.
bool writeKey(const QString& path, EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    QFile file(path);
    // The key is created private and stays so.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(data, len) == len;
}

bool writeCert(const QString& path, X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        return false;
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(data, len) == len;
}

QByteArray subjectAltNames(const QStringList& hosts) {
    QStringList parts;
    for (const QString& host : hosts) {
        QHostAddress address;
        parts << (address.setAddress(host) ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + host;
    }
    return parts.join(u',').toLatin1();
}

} // namespace

std::expected<DevCertificates, QString> makeDevCertificates(const QString& directory,
                                                            const CertificateOptions& options) {
    if (!QDir().mkpath(directory))
        return std::unexpected(QStringLiteral("cannot create %1").arg(directory));
    const DevCertificates files{fileIn(directory, "ca.pem"), fileIn(directory, "server.pem"),
                                fileIn(directory, "server.key")};
    auto fail = [](const char* what) {
        return std::unexpected(QStringLiteral("certificate: %1").arg(QLatin1String(what)));
    };

    KeyPtr caKey = newKey();
    KeyPtr serverKey = newKey();
    if (!caKey || !serverKey)
        return fail("key generation failed");

    // The CA gets at least 3650 days whatever the server's validity: with validDays -1 only the
    // server certificate is expired.
    CertPtr ca = newCert(caKey.get(), "seat8426 development CA", std::max(options.validDays, 3650));
    if (!ca)
        return fail("CA creation failed");
    // Issuer equal to subject makes this the self-signed root.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    // pathlen:0 lets this CA sign end certificates but no further CA. The subject key identifier
    // must be added here, because the server's "keyid:always" below copies it from the CA and
    // fails without it.
    if (!addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0)
        return fail("CA signing failed");

    CertPtr server = newCert(serverKey.get(), "seat8426 local server", options.validDays);
    if (!server)
        return fail("server certificate creation failed");
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    if (!addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
        (!options.hosts.isEmpty() &&
         !addExtension(server.get(), ca.get(), NID_subject_alt_name, subjectAltNames(options.hosts))) ||
        X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0)
        return fail("server certificate signing failed");

    if (!writeCert(files.caCertPath, ca.get()) || !writeCert(files.serverCertPath, server.get()) ||
        !writeKey(files.serverKeyPath, serverKey.get()))
        return std::unexpected(QStringLiteral("cannot write certificates to %1").arg(directory));
    return files;
}

// Only existence is checked, not content or expiry. If one file is missing, all three are replaced
// under a new CA, so clients must load the new ca.pem.
std::expected<DevCertificates, QString> ensureDevCertificates(const QString& directory) {
    const DevCertificates files{fileIn(directory, "ca.pem"), fileIn(directory, "server.pem"),
                                fileIn(directory, "server.key")};
    if (QFile::exists(files.caCertPath) && QFile::exists(files.serverCertPath) &&
        QFile::exists(files.serverKeyPath))
        return files;
    return makeDevCertificates(directory);
}

} // namespace seatserver
