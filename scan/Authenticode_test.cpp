#include "scan/Authenticode.h"

#include "scan/FileFacts.h"

#include "tests/support/SnapshotTestUtil.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

namespace {

using namespace snapshottest;

// Signs a PE image with osslsigncode and a certificate made by openssl for the given subject.
class AuthenticodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new TTempDir; }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string path(const std::string& name) { return *dir_ / name; }

    // A self-signed certificate and its key, named after the case.
    static void makecertificate(const std::string& name, const std::string& subject) {
        const std::string files = " -keyout '" + path(name + ".key") + "' -out '" + path(name + ".crt") + "'";
        runcommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2" +
                   files + " -subj '" + subject + "'");
    }

    // The signed bytes of a minimal PE image.
    static std::string signedpe(bool plus, const std::string& certificate) {
        const std::string in = path("in.exe");
        const std::string out = path("out.exe");
        writefile(in, minimalpe(plus));
        ::unlink(out.c_str());
        runcommand("osslsigncode sign -certs '" + path(certificate + ".crt") + "' -key '" +
                   path(certificate + ".key") + "' -in '" + in + "' -out '" + out + "'");
        return readfile(out);
    }

    bool issignedbytes(const std::string& name, const std::string& bytes) {
        writefile(path(name), bytes);
        return issigned(path(name));
    }

    static TTempDir* dir_;
};

TTempDir* AuthenticodeTest::dir_ = nullptr;

// The signature block with its certificates taken out (the signer's certificate is then not in
// the signature), written back in place.
std::string withoutcertificates(const std::string& pe) {
    const std::size_t entry = securityentryat(pe);
    const std::uint32_t offset = get32(pe, entry);
    const std::uint32_t length = get32(pe, offset);
    const auto* der = reinterpret_cast<const unsigned char*>(pe.data() + offset + 8);
    PKCS7* p7 = d2i_PKCS7(nullptr, &der, length - 8);
    EXPECT_NE(p7, nullptr);
    sk_X509_pop_free(p7->d.sign->cert, X509_free);
    p7->d.sign->cert = nullptr;
    unsigned char* out = nullptr;
    const int outlength = i2d_PKCS7(p7, &out);
    PKCS7_free(p7);
    std::string block(8, '\0');
    block.append(reinterpret_cast<const char*>(out), static_cast<std::size_t>(outlength));
    OPENSSL_free(out);
    block.resize((block.size() + 7) & ~std::size_t{7}, '\0');
    put32(block, 0, static_cast<std::uint32_t>(block.size()));
    put16(block, 4, 0x0200);
    put16(block, 6, 2);
    std::string result = pe.substr(0, offset) + block;
    put32(result, entry + 4, static_cast<std::uint32_t>(block.size()));
    return result;
}

TEST_F(AuthenticodeTest, SignedImagesWithANamedSignerCount) {
    makecertificate("cn", "/CN=Tessora Test Signer/O=Tessora");
    makecertificate("org", "/O=Quillon Test Org");
    makecertificate("none", "/");

    const std::string pe32 = signedpe(false, "cn");
    const std::string pe64 = signedpe(true, "cn");
    ASSERT_GT(pe64.size(), minimalpe(true).size());
    EXPECT_TRUE(issignedbytes("pe32.exe", pe32));
    EXPECT_TRUE(issignedbytes("pe64.exe", pe64));
    // No common name: the first subject entry names the signer.
    EXPECT_TRUE(issignedbytes("org.exe", signedpe(true, "org")));
    // An empty subject gives no display name.
    EXPECT_FALSE(issignedbytes("nosubject.exe", signedpe(true, "none")));

    // The file facts carry the same answer.
    struct TNoLog final : TFactsLog {
        void addlog(const std::string&, const std::string&) override {}
    } log;
    TFactsReader reader;
    for (const auto& [name, expected] : {std::pair{"pe64.exe", true}, {"nosubject.exe", false}}) {
        tfinfo record;
        record.filename = path(name);
        reader.getfileinfo(record, log);
        EXPECT_FALSE(record.hash.empty()) << name;
        EXPECT_EQ(record.signed_, expected) << name;
    }

    // The PKCS #7 entry is found behind an entry of another type.
    {
        const std::size_t entry = securityentryat(pe64);
        const std::uint32_t offset = get32(pe64, entry);
        std::string other(16, '\0');
        put32(other, 0, 16);
        put16(other, 4, 0x0200);
        put16(other, 6, 1); // X.509
        std::string second = pe64.substr(0, offset) + other + pe64.substr(offset);
        put32(second, entry + 4, get32(pe64, entry + 4) + 16);
        EXPECT_TRUE(issignedbytes("second.exe", second));
    }

    // The signature is not validated: code changed after signing still counts as signed.
    std::string patched = pe64;
    patched[0x201] = '\x90';
    EXPECT_TRUE(issignedbytes("patched.exe", patched));
}

TEST_F(AuthenticodeTest, EverythingElseIsNotSigned) {
    makecertificate("cn", "/CN=Tessora Test Signer");
    const std::string good = signedpe(true, "cn");
    const std::size_t entry = securityentryat(good);
    const std::uint32_t offset = get32(good, entry);

    std::string damaged = good; // the PKCS #7 block overwritten
    for (std::size_t i = offset + 8; i < offset + 40; ++i)
        damaged[i] = '\xFF';
    std::string wrongtype = good; // a WIN_CERTIFICATE of type X.509, not PKCS #7
    put16(wrongtype, offset + 6, 1);
    std::string badlength = good; // an entry longer than its directory
    put32(badlength, offset, get32(good, entry + 4) + 8);
    std::string huge = good; // a directory that reaches past the end of the file
    put32(huge, entry + 4, 0x7FFFFFF0);
    std::string farpe = minimalpe(true); // e_lfanew beyond the end of the file
    put32(farpe, 60, 0x100000);
    std::string badmagic = good;
    put16(badmagic, 0x44 + 20, 0x107);

    struct TCase {
        const char* name;
        std::string bytes;
    };
    const TCase cases[] = {
        {"unsigned", minimalpe(true)},
        {"unsigned32", minimalpe(false)},
        {"damaged", damaged},
        {"wrongtype", wrongtype},
        {"badlength", badlength},
        {"huge", huge},
        {"nocertificates", withoutcertificates(good)},
        {"truncated", good.substr(0, good.size() - 100)},
        {"headeronly", good.substr(0, 100)},
        {"farpe", farpe},
        {"badmagic", badmagic},
        {"text", "MZ is how a DOS executable starts, but this is text.\n"},
        {"mz", "MZ"},
        {"elf", std::string("\x7F\x45LF\x02\x01\x01") + std::string(200, '\0')},
        {"empty", ""},
    };
    for (const TCase& c : cases)
        EXPECT_FALSE(issignedbytes(c.name, c.bytes)) << c.name;

    // A link to a signed file is not followed; a folder and a missing path are not signed.
    writefile(path("good.exe"), good);
    ASSERT_TRUE(issigned(path("good.exe")));
    ASSERT_EQ(::symlink(path("good.exe").c_str(), path("link.exe").c_str()), 0);
    EXPECT_FALSE(issigned(path("link.exe")));
    EXPECT_FALSE(issigned(dir_->path()));
    EXPECT_FALSE(issigned(path("missing.exe")));
    EXPECT_FALSE(issigned(""));
}

} // namespace
