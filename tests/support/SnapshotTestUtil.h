// Test helpers of the snapshot's file layer: a self-removing temporary folder, files written in
// one call, and a minimal PE image.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace snapshottest {

// A fresh folder below the system's temporary folder, removed with everything in it at the end
// (folders made unreadable by a test are made readable again first). Its path ends with "/".
class TTempDir {
public:
    TTempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessora-snap-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern + "/";
    }
    ~TTempDir() {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                ::chmod(it->path().c_str(), 0755);
        }
        std::filesystem::remove_all(path_, ec);
        if (ec) // paths beyond PATH_MAX: rm walks relative to each folder
            std::system(("rm -rf '" + path_ + "' 2>/dev/null").c_str());
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

inline void writefile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Makes depth folders named name, one inside the other, below the folder root (a path ending in
// "/"), and in the deepest one the file; returns the file's path. Each folder is made relative to
// its parent, so the path may be longer than PATH_MAX.
inline std::string deepfile(const std::string& root, const std::string& name, std::size_t depth,
                            const std::string& file, const std::string& bytes) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path = root;
    for (std::size_t i = 0; i < depth && fd >= 0; ++i) {
        const int next = ::mkdirat(fd, name.c_str(), 0755) == 0
                             ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(fd);
        fd = next;
        path += name + "/";
    }
    const int out = fd < 0 ? -1 : ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written =
        out >= 0 && ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (out >= 0)
        ::close(out);
    if (fd >= 0)
        ::close(fd);
    if (!written)
        throw std::runtime_error("cannot make the deep file below " + root);
    return path + file;
}

// Lowers the soft limit of open descriptors for the process, and puts it back at the end.
class TLowFileLimit {
public:
    explicit TLowFileLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit low = old_;
        low.rlim_cur = std::min(soft, old_.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
            throw std::runtime_error("cannot lower the limit of open files");
    }
    ~TLowFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
    TLowFileLimit(const TLowFileLimit&) = delete;
    TLowFileLimit& operator=(const TLowFileLimit&) = delete;

private:
    rlimit old_{};
};

inline std::string readfile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

inline void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::uint32_t get32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// A minimal PE image that signing tools accept: DOS header, PE headers, 16 empty data
// directories, one ".text" section holding one "ret", 1024 bytes in all. plus: PE32+ (x86-64),
// else PE32 (i386).
inline std::string minimalpe(bool plus) {
    std::string b(0x400, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 60, 0x40); // e_lfanew
    b.replace(0x40, 4, std::string("PE\0\0", 4));
    const std::size_t coff = 0x44;
    const std::uint16_t optionalsize = plus ? 240 : 224;
    put16(b, coff, plus ? 0x8664 : 0x14C);    // Machine
    put16(b, coff + 2, 1);                    // NumberOfSections
    put16(b, coff + 16, optionalsize);        // SizeOfOptionalHeader
    put16(b, coff + 18, plus ? 0x22 : 0x102); // Characteristics
    const std::size_t opt = coff + 20;
    put16(b, opt, plus ? 0x20B : 0x10B); // Magic
    put32(b, opt + 16, 0x1000);          // AddressOfEntryPoint
    put32(b, opt + 20, 0x1000);          // BaseOfCode
    if (plus) {
        put32(b, opt + 24, 0x40000000); // ImageBase 0x140000000
        put32(b, opt + 28, 0x1);
    } else {
        put32(b, opt + 28, 0x400000); // ImageBase
    }
    put32(b, opt + 32, 0x1000);            // SectionAlignment
    put32(b, opt + 36, 0x200);             // FileAlignment
    put16(b, opt + 48, 6);                 // MajorSubsystemVersion
    put32(b, opt + 56, 0x2000);            // SizeOfImage
    put32(b, opt + 60, 0x200);             // SizeOfHeaders
    put16(b, opt + 68, 3);                 // Subsystem: console
    put32(b, opt + (plus ? 108 : 92), 16); // NumberOfRvaAndSizes
    const std::size_t section = opt + optionalsize;
    b.replace(section, 5, ".text");
    put32(b, section + 8, 0x10);        // VirtualSize
    put32(b, section + 12, 0x1000);     // VirtualAddress
    put32(b, section + 16, 0x200);      // SizeOfRawData
    put32(b, section + 20, 0x200);      // PointerToRawData
    put32(b, section + 36, 0x60000020); // code, execute, read
    b[0x200] = static_cast<char>(0xC3);
    return b;
}

// The security directory entry {offset, size} of a PE image made by minimalpe().
inline std::size_t securityentryat(const std::string& pe) {
    const std::size_t opt = 0x44 + 20;
    const bool plus = static_cast<unsigned char>(pe[opt + 1]) == 0x02;
    return opt + (plus ? 112 : 96) + 8 * 4;
}

// Drops the capabilities that let root read every file and folder from the calling thread
// (capabilities belong to a thread on Linux, so the rest of the process keeps them; threads it
// starts afterwards inherit the smaller set). False, with a test failure, when it cannot.
inline bool dropreadcapabilities() {
    cap_t caps = cap_get_proc();
    const cap_value_t dac[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    const bool dropped = caps != nullptr && cap_set_flag(caps, CAP_EFFECTIVE, 2, dac, CAP_CLEAR) == 0 &&
                         cap_set_proc(caps) == 0;
    cap_free(caps);
    EXPECT_TRUE(dropped) << "cannot drop the capabilities";
    return dropped;
}

// Runs a shell command; fails the test when it does not succeed.
inline void runcommand(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    ASSERT_EQ(rc, 0) << command;
}

} // namespace snapshottest
