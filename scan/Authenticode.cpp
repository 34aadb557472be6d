#include "scan/Authenticode.h"

#include "scan/RegularFile.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cerrno>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint16_t KPE32Magic = 0x10B;
constexpr std::uint16_t KPE32PlusMagic = 0x20B;
constexpr std::uint32_t KSecurityDirectory = 4;
constexpr std::uint16_t KCertTypePkcsSignedData = 2;
constexpr std::size_t KWinCertificateHeader = 8;
// A signature block is a few kilobytes; anything past this is not a signature we read.
constexpr std::uint32_t KMaxSignatureBlock = 16u << 20;

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly size bytes at offset; false on a short read or an error.
bool readat(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The security directory's file range, or false when the file is no PE image or has none.
bool securitydirectory(int fd, std::uint64_t size, std::uint32_t& offset, std::uint32_t& length) {
    unsigned char dos[64];
    if (size < sizeof dos || !readat(fd, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    const std::uint64_t pe = le32(dos + 60);
    // Signature, COFF header and the optional header up to the end of the PE32+ directory table's
    // fifth entry.
    unsigned char head[24 + 112 + 8 * (KSecurityDirectory + 1)];
    if (pe + 24 + 2 > size || !readat(fd, pe, head, std::min<std::uint64_t>(sizeof head, size - pe)))
        return false;
    if (head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0)
        return false;
    const std::uint16_t optionalsize = le16(head + 4 + 16);
    const unsigned char* optional = head + 24;
    const std::uint16_t magic = le16(optional);
    std::size_t countat, directoriesat;
    if (magic == KPE32Magic) {
        countat = 92;
        directoriesat = 96;
    } else if (magic == KPE32PlusMagic) {
        countat = 108;
        directoriesat = 112;
    } else {
        return false;
    }
    const std::size_t entryend = directoriesat + 8 * (KSecurityDirectory + 1);
    if (optionalsize < entryend || pe + 24 + entryend > size)
        return false;
    if (le32(optional + countat) <= KSecurityDirectory)
        return false;
    offset = le32(optional + directoriesat + 8 * KSecurityDirectory);
    length = le32(optional + directoriesat + 8 * KSecurityDirectory + 4);
    return offset != 0 && length >= KWinCertificateHeader &&
           static_cast<std::uint64_t>(offset) + length <= size;
}

struct TPkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};

// True when the entry's subject has a non-empty display name: the common name, else the first
// entry of the subject.
bool hasdisplayname(X509* cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    if (subject == nullptr || X509_NAME_entry_count(subject) == 0)
        return false;
    int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0)
        index = 0;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    return value != nullptr && ASN1_STRING_length(value) > 0;
}

// The signature test over one DER PKCS #7 block.
bool signerisnamed(const unsigned char* der, std::size_t length) {
    const unsigned char* p = der;
    std::unique_ptr<PKCS7, TPkcs7Free> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(length)));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr)
        return false;
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) < 1)
        return false;
    PKCS7_SIGNER_INFO* first = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    if (first == nullptr || first->issuer_and_serial == nullptr)
        return false;
    // Looks the certificate up by issuer and serial number among the signature's own certificates.
    X509* cert = PKCS7_cert_from_signer_info(p7.get(), first);
    return cert != nullptr && hasdisplayname(cert);
}

} // namespace

bool issignedfd(int fd, std::int64_t size) {
    if (size <= 0)
        return false;
    std::uint32_t offset = 0, length = 0;
    if (!securitydirectory(fd, static_cast<std::uint64_t>(size), offset, length))
        return false;
    if (length > KMaxSignatureBlock)
        return false;
    std::vector<unsigned char> table(length);
    if (!readat(fd, offset, table.data(), table.size()))
        return false;
    // The first entry of the PKCS #7 signed-data type.
    for (std::size_t at = 0; at + KWinCertificateHeader <= table.size();) {
        const std::uint32_t entrylength = le32(table.data() + at);
        if (entrylength < KWinCertificateHeader || entrylength > table.size() - at)
            return false;
        if (le16(table.data() + at + 6) == KCertTypePkcsSignedData)
            return signerisnamed(table.data() + at + KWinCertificateHeader,
                                 entrylength - KWinCertificateHeader);
        at += (entrylength + 7u) & ~std::size_t{7};
    }
    return false;
}

bool issigned(const std::string& path) {
    if (path.empty())
        return false;
    TRegularFile file;
    return file.open(path) == TRegularFile::TOpen::Opened && issignedfd(file.fd(), file.status().st_size);
}
