/*
 * Implements the engine's seekable byte streams: a chunked copy on the base class, a memory stream
 * over a vector that grows in whole blocks, and a file stream that reads and writes at its own
 * tracked position through an OS file object. Both concrete streams keep their own position and
 * send every seek through one helper that resolves the origin and refuses a negative target. The
 * memory stream keeps FSize apart from the vector's length, so capacity can exceed the data, and
 * Grow zeroes the gap whenever the size rises. The file stream turns any nonzero system error into
 * an engine error carrying the file name and the system's text.
 */
#include "CRVCompression/CRVStream.h"

#include "CRVExcept/CRVExcept.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The position a seek asks for; a negative one is refused with the stream-position error.
std::int64_t SeekTarget(std::int64_t offset, TCRVSeekOrigin origin, std::int64_t position,
                        std::int64_t size) {
    // soBeginning keeps base 0. For example, offset -1000 from soEnd with size 3000 gives 2000.
    std::int64_t base = 0;
    if (origin == TCRVSeekOrigin::soCurrent)
        base = position;
    else if (origin == TCRVSeekOrigin::soEnd)
        base = size;
    const std::int64_t target = base + offset;
    // A target past the end is allowed. Only a negative one raises, and the error reports the
    // target with the current position and size.
    if (target < 0)
        CRVRaise(10079, target, position, size);
    return target;
}

constexpr std::int64_t RoundUp(std::int64_t value, std::int64_t step) {
    // Rounds up to a multiple of step. For example, 150000 with step 102400 gives 204800, and 0
    // gives 0. step must be positive.
    return (value + step - 1) / step * step;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TCRVStream

std::int64_t TCRVStream::CopyFrom(TCRVStream& source, std::int64_t count) {
    // Zero or a negative count means the rest of the source from its position. If that position is
    // past the source's end, this is negative and the loop never runs.
    if (count <= 0)
        count = source.GetSize() - source.GetPosition();
    // The buffer holds at most one memory block, so large copies go in pieces. For example, 249000
    // bytes are read as 102400, 102400 and then 44200.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(count, DefaultMemoryBlockSize)));
    std::int64_t copied = 0;
    while (copied < count) {
        const std::int64_t want =
            std::min<std::int64_t>(count - copied, static_cast<std::int64_t>(chunk.size()));
        const std::int64_t got = source.Read(chunk.data(), want);
        // A source at its end stops the copy early, so the result can be less than count.
        if (got <= 0)
            break;
        const std::int64_t written = Write(chunk.data(), got);
        copied += written;
        // A short write or a progress callback returning false ends the copy. The returned count
        // still includes the bytes written from this chunk.
        if (written < got || !DoProgress(copied, count))
            break;
    }
    return copied;
}

// ---------------------------------------------------------------------------------------------
// TCRVMemoryStream

TCRVMemoryStream::TCRVMemoryStream(std::span<const std::uint8_t> bytes) {
    // Grow sizes the vector before the copy. Because FSize is still 0, Grow zeroes the whole
    // range, and the copy then overwrites it.
    Grow(static_cast<std::int64_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), FMemory.begin());
    FSize = static_cast<std::int64_t>(bytes.size());
}

void TCRVMemoryStream::Grow(std::int64_t size) {
    // Reallocates only when needed, and always to whole blocks, which keeps Capacity a multiple of
    // the block size. For example, size 102401 gives 204800.
    if (size > Capacity())
        FMemory.resize(static_cast<std::size_t>(RoundUp(size, DefaultMemoryBlockSize)));
    // Zeroing starts at the old logical end, not the old capacity, because bytes past FSize can
    // still hold data left by a SetSize cut. This is what makes re-extended bytes read as zero.
    if (size > FSize)
        std::fill(FMemory.begin() + FSize, FMemory.begin() + size, std::uint8_t{0});
}

std::int64_t TCRVMemoryStream::Read(void* buffer, std::int64_t count) {
    // The bytes available from the position, limited to count. A position past the end or a
    // negative count yields 0, so the position then stays where it is.
    const std::int64_t n = std::clamp<std::int64_t>(FSize - FPosition, 0, std::max<std::int64_t>(count, 0));
    if (n > 0)
        std::memcpy(buffer, FMemory.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TCRVMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0)
        return 0;
    const std::int64_t end = FPosition + count;
    // When writing past the end, say at 4000 with size 3001, Grow zeroes bytes 3001 to 4000 before
    // the new bytes land.
    if (end > FSize) {
        Grow(end);
        // FSize is updated only after Grow, since Grow zeroes from the old FSize.
        FSize = end;
    }
    std::memcpy(FMemory.data() + FPosition, buffer, static_cast<std::size_t>(count));
    FPosition = end;
    return count;
}

std::int64_t TCRVMemoryStream::Seek(std::int64_t offset, TCRVSeekOrigin origin) {
    FPosition = SeekTarget(offset, origin, FPosition, FSize);
    return FPosition;
}

void TCRVMemoryStream::SetSize(std::int64_t newSize) {
    if (newSize < 0)
        CRVRaise(10079, newSize, FPosition, FSize);
    // Shrinking keeps the capacity and leaves the cut bytes in the vector. A later growth zeroes
    // them through Grow.
    Grow(newSize);
    FSize = newSize;
    // A position past the new end is pulled back to it, so 3500 with new size 100 becomes 100. A
    // position inside the new size is kept.
    FPosition = std::min(FPosition, FSize);
}

// ---------------------------------------------------------------------------------------------
// TCRVFileStream

TCRVFileStream::TCRVFileStream(std::string fileName, TCRVFileMode mode, int readErrorCode, int writeErrorCode,
                               const TCRVOSFileFactory& files)
    : FFileName(std::move(fileName)), FFile(files()), FReadErrorCode(readErrorCode),
      FWriteErrorCode(writeErrorCode) {
    int err = 0;
    switch (mode) {
    // fmCreate first makes the file. If that reports EEXIST, it reopens the existing file and
    // empties it with SetSize(0), so old content never shows through.
    case TCRVFileMode::fmCreate:
        err = FFile->Open(FFileName, true, true);
        if (err == EEXIST) {
            err = FFile->Open(FFileName, true, false);
            if (err == 0)
                err = FFile->SetSize(0);
        }
        break;
    case TCRVFileMode::fmOpenRead:
        err = FFile->Open(FFileName, false, false);
        break;
    case TCRVFileMode::fmOpenReadWrite:
        err = FFile->Open(FFileName, true, false);
        break;
    }
    // Any failure raises 30361 for fmCreate and 30364 for the open modes, with the name, the errno
    // and its text.
    if (err != 0)
        CRVRaise(mode == TCRVFileMode::fmCreate ? 30361 : 30364, FFileName, err, std::strerror(err));
}

TCRVFileStream::TCRVFileStream(std::string fileName, std::unique_ptr<TCRVOSFile> file, int readErrorCode,
                               int writeErrorCode)
    : FFileName(std::move(fileName)), FFile(std::move(file)), FReadErrorCode(readErrorCode),
      FWriteErrorCode(writeErrorCode) {}

TCRVFileStream::~TCRVFileStream() {
    // Closes only when a file object exists and reports itself open.
    if (FFile && FFile->IsOpen())
        FFile->Close();
}

std::int64_t TCRVFileStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0)
        return 0;
    std::size_t done = 0;
    // Reads at FPosition, which lives only in this object. Seek therefore never touches the file.
    const int err = FFile->ReadAt(buffer, static_cast<std::size_t>(count), FPosition, done);
    // The message reports where the read stopped and how many bytes were left, both derived from
    // done.
    if (err != 0)
        CRVRaiseText(FReadErrorCode,
                     "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = "
                     "%d, ErrorCode:%d. ErrorMessage: %s",
                     FFileName, FPosition + static_cast<std::int64_t>(done),
                     count - static_cast<std::int64_t>(done), FPosition, GetSize(), err, std::strerror(err));
    // A short read without an error does not raise. The position advances by done, and done is
    // returned.
    FPosition += static_cast<std::int64_t>(done);
    return static_cast<std::int64_t>(done);
}

std::int64_t TCRVFileStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0)
        return 0;
    std::size_t done = 0;
    int err = FFile->WriteAt(buffer, static_cast<std::size_t>(count), FPosition, done);
    // With this, a write either returns the full count or raises.
    if (err == 0 && done < static_cast<std::size_t>(count))
        err = ENOSPC; // the system took no more bytes
    if (err != 0)
        CRVRaiseText(FWriteErrorCode,
                     "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = "
                     "%d, ErrorCode:%d. ErrorMessage: %s",
                     FFileName, FPosition + static_cast<std::int64_t>(done),
                     count - static_cast<std::int64_t>(done), FPosition, GetSize(), err, std::strerror(err));
    FPosition += static_cast<std::int64_t>(done);
    return static_cast<std::int64_t>(done);
}

std::int64_t TCRVFileStream::Seek(std::int64_t offset, TCRVSeekOrigin origin) {
    // The size is asked for only for soEnd, so other seeks never reach GetSize and its 30371
    // error.
    const std::int64_t size = origin == TCRVSeekOrigin::soEnd ? GetSize() : 0;
    FPosition = SeekTarget(offset, origin, FPosition, size);
    return FPosition;
}

std::int64_t TCRVFileStream::GetSize() {
    std::int64_t size = 0;
    if (const int err = FFile->GetSize(size); err != 0)
        CRVRaise(30371, FFileName, err, std::strerror(err));
    return size;
}

void TCRVFileStream::SetSize(std::int64_t newSize) {
    // A negative size is turned into EINVAL, so it is reported through the same 30370 error as a
    // system failure.
    const int err = newSize < 0 ? EINVAL : FFile->SetSize(newSize);
    if (err != 0)
        CRVRaise(30370, FFileName, newSize, err, std::strerror(err));
    // Same position rule as the memory stream: only a position past the new end moves.
    FPosition = std::min(FPosition, newSize);
}
