/*
 * Gathers the stored facts of one file: content SHA-256, name MD5, size, local last-write time and
 * signature state. Both getfileinfo overloads open the file through TRegularFile and pass its
 * descriptor and status to readfacts. readfacts runs hashcontents for at most two passes,
 * comparing fstat before and after each pass with unchanged to catch a file that changed while it
 * was read. TState's buffer and digest objects are reused from file to file, so one reader serves
 * one thread at a time.
 */
#include "scan/FileFacts.h"

#include "scan/Authenticode.h"
#include "scan/PathText.h"
#include "scan/RegularFile.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr std::int64_t KUnixDateDelta = 25569;
// The engine's date range, years 1 to 9999, as day counts.
constexpr std::int64_t KFirstDay = -693593;
constexpr std::int64_t KLastDay = 2958465;
// 24 * 60 * 60 * 1000 milliseconds in one day.
constexpr std::int64_t KMSecsPerDay = 86400000;

struct TMdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct TMdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Integer division rounded towards negative infinity, where plain / rounds towards zero:
// floordiv(-1000, 86400000) is -1, not 0.
std::int64_t floordiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::string errortext(int error) {
    return std::system_category().message(error);
}

} // namespace

// High nibble first, so byte 0xAB becomes "AB"; size 0 gives an empty string.
std::string hexupper(const unsigned char* bytes, std::size_t size) {
    static constexpr char KDigits[] = "0123456789ABCDEF";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = KDigits[bytes[i] >> 4];
        out[2 * i + 1] = KDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string getfnhash(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // MD5 yields 16 bytes; any other length is rejected, so a returned hash is always 32 digits.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16)
        throw std::runtime_error("MD5 is not available");
    return hexupper(digest, length);
}

bool fileagefromtime(std::int64_t seconds, long nanoseconds, TFileTime& fileage) {
    // Beyond this the local-time conversion could not hold the year anyway.
    constexpr std::int64_t KLimit = std::int64_t{1} << 45;
    // Nanoseconds outside 0..999999999 are refused, so the millisecond part below stays within
    // 0..999.
    if (seconds < -KLimit || seconds > KLimit || nanoseconds < 0 || nanoseconds >= 1000000000)
        return false;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr)
        return false;
    // Milliseconds since 1970 in local time; tv_nsec is never negative, so dividing it cuts
    // towards the past also before 1970.
    const std::int64_t ms = (seconds + local.tm_gmtoff) * 1000 + nanoseconds / 1000000;
    const std::int64_t day = floordiv(ms, KMSecsPerDay);
    const std::int64_t msofday = ms - day * KMSecsPerDay;
    const std::int64_t days = day + KUnixDateDelta;
    if (days < KFirstDay || days > KLastDay)
        return false;
    fileage.days = static_cast<std::int32_t>(days);
    // Days before 1899-12-30 carry a negated time of day: 1899-12-29 23:59:59.999 becomes days -1,
    // ms -86399999.
    fileage.ms = static_cast<std::int32_t>(days >= 0 ? msofday : -msofday);
    return true;
}

// Per-reader resources, kept between files so that no buffer or digest context is allocated per
// file.
struct TFactsReader::TState {
    std::vector<unsigned char> buffer;
    std::unique_ptr<EVP_MD, TMdFree> sha256;
    std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx;
};

TFactsReader::TFactsReader(std::size_t blocksize) : state_(std::make_unique<TState>()) {
    // A blocksize below 4096, 0 included, is raised to 4096.
    state_->buffer.resize(std::max<std::size_t>(blocksize, 4096));
    state_->sha256.reset(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    state_->ctx.reset(EVP_MD_CTX_new());
    if (!state_->sha256 || !state_->ctx)
        throw std::runtime_error("SHA-256 is not available");
}

TFactsReader::~TFactsReader() = default;

namespace {

// Why the contents could not be hashed; empty when they were.
enum class THashResult { Done, Failed, Stopped };

// What the first bytes of a file said about it being a PE image.
enum class THead { Unknown, PE, Other };

// Hashes exactly size bytes from offset 0 with pread, which leaves the descriptor's file offset
// alone. Returns Stopped when control refuses to continue between blocks, and Failed with error
// set otherwise. head is set from the first block only.
THashResult hashcontents(int fd, std::int64_t size, std::vector<unsigned char>& buffer, const EVP_MD* md,
                         EVP_MD_CTX* ctx, const TStageControl* control, std::string& hash, std::string& error,
                         THead& head) {
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
        error = "SHA-256 cannot be started";
        return THashResult::Failed;
    }
    // Read-ahead advice only helps a file that takes more than one read.
    if (size > static_cast<std::int64_t>(buffer.size()))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::int64_t left = size;
    std::int64_t offset = 0;
    while (left > 0) {
        // offset > 0 means the first block is always read without asking control.
        if (control != nullptr && offset > 0 && !control->pausepoint())
            return THashResult::Stopped;
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, buffer.size()));
        const ssize_t n = ::pread(fd, buffer.data(), want, offset);
        if (n < 0) {
            // An interrupted read is retried at the same offset.
            if (errno == EINTR)
                continue;
            error = errortext(errno);
            return THashResult::Failed;
        }
        // End of file before size bytes were read means the file is shorter than its status said.
        if (n == 0) {
            error = "the file shrank while it was read";
            return THashResult::Failed;
        }
        if (offset == 0)
            head = n >= 2 && buffer[0] == 'M' && buffer[1] == 'Z' ? THead::PE : THead::Other;
        if (EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n)) != 1) {
            error = "SHA-256 failed";
            return THashResult::Failed;
        }
        left -= n;
        offset += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) {
        error = "SHA-256 failed";
        return THashResult::Failed;
    }
    // SHA-256 gives 32 bytes, so hash holds 64 digits.
    hash = hexupper(digest, length);
    return THashResult::Done;
}

} // namespace

namespace {

// Size, last-write time and change time: what tells that a file changed while it was read.
bool unchanged(const struct stat& a, const struct stat& b) {
    // Nanoseconds are compared as well, so two changes within the same second still differ.
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

std::string notreadtext(std::string_view path, std::string_view what) {
    std::string out = displayname(path);
    out += ": ";
    out += what;
    return out;
}

bool TFactsReader::getfileinfo(tfinfo& record, TFactsLog& log, const TStageControl* control) {
    TRegularFile file;
    // Unlike the folder-relative overload, a path that is no regular file or cannot be opened is
    // neither read nor logged.
    switch (file.open(record.filename)) {
    case TRegularFile::TOpen::NotOpened:
    case TRegularFile::TOpen::Replaced:
        return true;
    case TRegularFile::TOpen::StatusFailed:
        // Without the handle's status nothing can be read; the time and the signature are read
        // from the same status, so they stay as they were (signed_ false, as the size is 0).
        log.addlog(KLogFileInfo1, errortext(errno));
        return true;
    case TRegularFile::TOpen::Opened:
        break;
    }
    return readfacts(file.fd(), file.status(), record, log, control);
}

bool TFactsReader::getfileinfo(tfinfo& record, const TFileAt& at, TFactsLog& log,
                               const TStageControl* control) {
    TRegularFile file;
    switch (file.openat(at.folderfd, at.name, at.dev, at.ino)) {
    case TRegularFile::TOpen::NotOpened:
        log.addlog(KLogNotRead, notreadtext(record.filename, KNotOpened + errortext(errno)));
        return true;
    case TRegularFile::TOpen::Replaced:
        log.addlog(KLogNotRead, notreadtext(record.filename, KChangedWhileRead));
        return true;
    case TRegularFile::TOpen::StatusFailed:
        log.addlog(KLogFileInfo1, errortext(errno));
        return true;
    case TRegularFile::TOpen::Opened:
        break;
    }
    return readfacts(file.fd(), file.status(), record, log, control);
}

bool TFactsReader::readfacts(int fd, struct stat st, tfinfo& record, TFactsLog& log,
                             const TStageControl* control) {
    std::string error;
    bool changed = false;
    // At most two passes: pass 0 uses the status taken at open, pass 1 the status seen after the
    // first change.
    for (int pass = 0;; ++pass) {
        THead head = THead::Unknown;
        error.clear();
        record.hash.clear();
        const THashResult hashed = hashcontents(fd, st.st_size, state_->buffer, state_->sha256.get(),
                                                state_->ctx.get(), control, record.hash, error, head);
        if (hashed == THashResult::Stopped)
            return false;
        // The hash's first read already tells most files from a PE image.
        record.signed_ = st.st_size > 0 && head != THead::Other && issignedfd(fd, st.st_size);
        struct stat after;
        // A failed fstat also ends the loop, keeping this pass's result.
        if (::fstat(fd, &after) != 0 || unchanged(st, after)) {
            // A failed hash is logged only when the file did not change; a changed file is read
            // again instead.
            if (hashed == THashResult::Failed) {
                log.addlog(KLogFileInfo2, error);
                record.hash.clear();
            }
            break;
        }
        // A second change leaves hash empty, so the record is neither stored nor compared.
        if (pass == 1) {
            changed = true;
            record.hash.clear();
            break;
        }
        // The next pass hashes the new size and compares against this status.
        st = after; // changed while it was read: once more
    }

    try {
        record.fnhash = getfnhash(record.filename);
    } catch (const std::exception& e) {
        log.addlog(KLogFileInfo4, displayname(record.filename) + " " + e.what());
        record.hash.clear();
    }

    // Taken from the last status, the same one the final pass hashed against.
    record.filesize = st.st_size;

    try {
        // A false return is ignored and leaves fileage as it was.
        fileagefromtime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, record.fileage);
    } catch (const std::exception& e) {
        log.addlog(KLogFileInfo0, displayname(record.filename) + " " + e.what());
    }
    // Logged last, after every other fact was filled in.
    if (changed)
        log.addlog(KLogNotRead, notreadtext(record.filename, KChangedWhileRead));
    return true;
}
