/*
 * Presents a BLOB value's uncompressed bytes over a container stream, either as plain bytes at
 * StartPosition or as a chain of compressed blocks, each behind a header. The constructor picks a
 * block size, then either checks the plain length against the container or reads the header chain
 * into FHeaders, trimming it in repair mode. UpdateTotals then derives the sizes, the rate and the
 * descriptor from FHeaders. Reads map FPosition to a block index and offset and expand blocks
 * through LoadBlock, which caches one block. Writes re-encode the touched blocks or append new
 * ones, shifting later container bytes with MoveContainerTail when an encoded length changes.
 * TCRVTemporaryStream keeps its data in memory until a write or SetSize would pass its limit, then
 * copies it once into a temporary file and forwards every call there.
 */
#include "CRVCompression/CRVBLOBStream.h"

#include "CRVCipher/CRVChecksum.h"
#include "CRVExcept/CRVExcept.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

// Bytes moved or zeroed per container read or write.
constexpr std::int64_t KChunkSize = 65536;

// Fields of the packed on-disk structures are taken by value: a reference to one may be misaligned.
constexpr std::int64_t NotNegative(std::int64_t v) {
    // Negative sizes from a damaged header count as zero (for example -5 gives 0), so they add
    // nothing to the totals and allocate no buffer bytes.
    return v < 0 ? 0 : v;
}

// The header is kept beside its encoded bytes so the caller can store it in FHeaders without
// parsing Bytes again.
struct TEncodedBlock {
    TCRVCompressedStreamBlockHeader Header;
    std::vector<std::uint8_t> Bytes; // the header followed by the compressed data
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation

TCRVCompressedBLOBStream::TCRVCompressedBLOBStream(TCRVStream& stream, bool toCreate, bool toRepair,
                                                   const TCRVBLOBDescriptor& descriptor)
    : FRepair(toRepair), FStartPosition(descriptor.StartPosition),
      FCompressionMode(descriptor.CompressionMode), FCompressionAlgorithm(descriptor.CompressionAlgorithm),
      FCompressedStream(&stream), FBLOBDescriptor(descriptor) {
    // A block size is only filled in for a new stream or one without blocks; for example, mode 5
    // gives 1048576. An existing compressed stream stored with BlockSize 0 keeps 0 and fails with
    // 20149 below.
    if (FBLOBDescriptor.BlockSize == 0 && (toCreate || descriptor.NumBlocks <= 0))
        FBLOBDescriptor.BlockSize = CRVBlockSizeForMode(FCompressionMode);
    // With algorithm acaNone the container holds the value's bytes directly and FHeaders stays
    // empty.
    if (!Compressed()) {
        OpenUncompressed(toCreate);
    } else {
        // This places the container at header 0 so that ReadHeaders can read from the current
        // position. It also makes a new stream fail early when its start cannot be reached.
        PositionContainer(FStartPosition, 10103);
        // The block size is a divisor in Read, WriteInside and Truncate, so zero or a negative
        // value must not get past this point.
        if (FBLOBDescriptor.BlockSize <= 0)
            CRVRaise(20149);
        if (!toCreate)
            ReadHeaders();
    }
    // Runs on both paths; for a plain value it only copies the length into the compressed size and
    // clears the rate.
    UpdateTotals();
}

// Fails when the target is negative or when Seek lands anywhere else, for example past an end the
// container cannot reach. The error carries the target, the position reached and the container
// size.
void TCRVCompressedBLOBStream::PositionContainer(std::int64_t position, int errorCode) {
    const std::int64_t size = FCompressedStream->GetSize();
    if (position < 0)
        CRVRaise(errorCode, position, FCompressedStream->GetPosition(), size);
    const std::int64_t landed = FCompressedStream->Seek(position, TCRVSeekOrigin::soBeginning);
    if (landed != position)
        CRVRaise(errorCode, position, landed, size);
}

// A new value starts empty; a stored value must fit between StartPosition and the container's end.
// Example: container 1000, start 900, stored length 200 leaves 100 available, so it raises 10081,
// or in repair mode the length becomes 100.
void TCRVCompressedBLOBStream::OpenUncompressed(bool toCreate) {
    PositionContainer(FStartPosition, 10079);
    FUncompressedSize = toCreate ? 0 : NotNegative(FBLOBDescriptor.UncompressedSize);
    const std::int64_t size = FCompressedStream->GetSize();
    const std::int64_t available = std::max<std::int64_t>(size - FStartPosition, 0);
    if (available >= FUncompressedSize)
        return;
    if (!FRepair)
        CRVRaise(10081, size, FStartPosition + FUncompressedSize);
    FUncompressedSize = available;
}

// Reads the NumBlocks headers from StartPosition. In repair mode the headers are cut at the first
// block that cannot be read whole (a short header, data past the container's end, or a header
// that does not fit the block layout), so that every block kept can be read.
void TCRVCompressedBLOBStream::ReadHeaders() {
    // Each Read continues from where the previous iteration's PositionContainer left the
    // container, and the first from the constructor's positioning.
    const std::int64_t size = FCompressedStream->GetSize();
    const std::int32_t blockSize = FBLOBDescriptor.BlockSize;
    std::int64_t position = FStartPosition;
    for (std::int64_t i = 0; i < FBLOBDescriptor.NumBlocks; ++i) {
        TCRVCompressedStreamBlockHeader header;
        const std::int64_t got = FCompressedStream->Read(&header, KCRVBlockHeaderSize);
        if (got < KCRVBlockHeaderSize) {
            if (FRepair)
                break;
            CRVRaise(10082, size, position + KCRVBlockHeaderSize);
        }
        // Repair mode only keeps a header whose sizes agree with each other and with the block
        // size, and whose data ends inside the container.
        if (FRepair && (header.CompressedSize <= 0 || header.UncompressedSize <= 0 ||
                        header.UncompressedSize > blockSize ||
                        header.OffsetToNextHeader != KCRVBlockHeaderSize + header.CompressedSize ||
                        position + header.OffsetToNextHeader > size))
            break;
        // Outside repair mode only the offset is checked here: it must cover at least the header
        // and must not overflow when added. Sizes are checked later, when LoadBlock expands the
        // block.
        if (header.OffsetToNextHeader < KCRVBlockHeaderSize ||
            header.OffsetToNextHeader > std::numeric_limits<std::int64_t>::max() - position)
            CRVRaise(10083, position, position, size); // the next header would not lie after this one
        FHeaders.push_back({header, position});
        position += header.OffsetToNextHeader;
        // Seeking to the next header also proves that the end of this block can be reached in the
        // container.
        PositionContainer(position, 10083);
        // Any blocks listed after a short one would break the fixed block layout, so they are
        // dropped.
        if (FRepair && header.UncompressedSize < blockSize)
            break; // only the last block may be short
    }
}

// Example: blocks of 1048576 and 500000 bytes compressed to 400000 and 200000 give totals of
// 1548576 and 600000 and a rate of about 61.3.
void TCRVCompressedBLOBStream::UpdateTotals() {
    if (Compressed()) {
        FUncompressedSize = 0;
        FCompressedSize = 0;
        for (const THeaderEntry& e : FHeaders) {
            FUncompressedSize += NotNegative(e.Header.UncompressedSize);
            FCompressedSize += NotNegative(e.Header.CompressedSize);
        }
        FCompressionRate = FUncompressedSize > 0 ? 100.0 * (1.0 - static_cast<double>(FCompressedSize) /
                                                                      static_cast<double>(FUncompressedSize))
                                                 : 0.0;
    } else {
        FCompressedSize = FUncompressedSize;
        FCompressionRate = 0.0;
    }
    // A plain value has no headers, so its descriptor always stores NumBlocks 0.
    FBLOBDescriptor.NumBlocks = static_cast<std::int64_t>(FHeaders.size());
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
}

std::int64_t TCRVCompressedBLOBStream::GetCompressedSize() const {
    return FCompressedSize;
}

std::int64_t TCRVCompressedBLOBStream::GetStreamSize() const {
    // For compressed values this counts headers as well as data, from StartPosition to the end of
    // the last block.
    return Compressed() ? StreamEnd() - FStartPosition : FUncompressedSize;
}

// Returns the first container byte after the value, where AppendBlock writes the next block.
std::int64_t TCRVCompressedBLOBStream::StreamEnd() const {
    if (FHeaders.empty())
        return FStartPosition;
    return FHeaders.back().Position + FHeaders.back().Header.OffsetToNextHeader;
}

// ---------------------------------------------------------------------------------------------
// The stream interface

std::int64_t TCRVCompressedBLOBStream::Seek(std::int64_t offset, TCRVSeekOrigin origin) {
    // Any position at or past the end is accepted; only a negative target raises. Example: size
    // 100 with Seek(-10, soEnd) gives 90.
    std::int64_t base = 0;
    if (origin == TCRVSeekOrigin::soCurrent)
        base = FPosition;
    else if (origin == TCRVSeekOrigin::soEnd)
        base = FUncompressedSize;
    const std::int64_t target = base + offset;
    if (target < 0)
        CRVRaise(Compressed() ? 10103 : 10079, target, FPosition, FUncompressedSize);
    FPosition = target;
    return FPosition;
}

// Returns 0 at or past the end. Otherwise it copies from as many blocks as the read spans,
// expanding each through LoadBlock.
std::int64_t TCRVCompressedBLOBStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0 || FPosition >= FUncompressedSize)
        return 0;
    if (!Compressed())
        return ReadPlain(buffer, count);
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::int64_t blockSize = FBLOBDescriptor.BlockSize;
    // The request is clipped to the value's end, so `wanted` is always positive here.
    const std::int64_t wanted = std::min(count, FUncompressedSize - FPosition);
    std::int64_t done = 0;
    while (done < wanted) {
        // Example: block size 524288 and position 600000 give block 1 at offset 75712.
        const std::int64_t index = FPosition / blockSize;
        const std::int64_t offset = FPosition % blockSize;
        // This stops short instead of indexing past FHeaders when the headers cover fewer bytes
        // than FUncompressedSize.
        if (index >= NumBlocks())
            break;
        const std::vector<std::uint8_t>& block = LoadBlock(index);
        // At most the rest of this block is taken; a block shorter than `offset` ends the read.
        const std::int64_t take = std::min(wanted - done, static_cast<std::int64_t>(block.size()) - offset);
        if (take <= 0)
            break;
        std::memcpy(out + done, block.data() + offset, static_cast<std::size_t>(take));
        done += take;
        FPosition += take;
    }
    return done;
}

// A write past the end first fills the gap with zeros, then overwrites the existing bytes in place
// and appends the rest.
std::int64_t TCRVCompressedBLOBStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0)
        return 0;
    if (!Compressed())
        return WritePlain(buffer, count);
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    // Zeros are appended from the old end up to FPosition, so that the data below lands at
    // FPosition.
    if (FPosition > FUncompressedSize)
        AppendZeros(FPosition - FUncompressedSize);
    const std::int64_t inside = std::min(count, FUncompressedSize - FPosition);
    if (inside > 0)
        WriteInside(in, FPosition, inside);
    // Append reports progress and may stop early, in which case fewer than `count` bytes are
    // reported and FPosition advances only by those.
    const std::int64_t appended = count > inside ? Append(in + inside, count - inside, true) : 0;
    FPosition += inside + appended;
    return inside + appended;
}

// Growing appends zero blocks and shrinking drops or shortens blocks; a plain value goes through
// SetSizePlain.
void TCRVCompressedBLOBStream::SetSize(std::int64_t newSize) {
    if (newSize < 0)
        CRVRaise(Compressed() ? 10103 : 10079, newSize, FPosition, FUncompressedSize);
    if (!Compressed())
        SetSizePlain(newSize);
    else if (newSize > FUncompressedSize)
        AppendZeros(newSize - FUncompressedSize);
    else if (newSize < FUncompressedSize)
        Truncate(newSize);
    // A position beyond the new end is pulled back to it, while one at or before the end stays as
    // it is.
    FPosition = std::min(FPosition, FUncompressedSize);
}

// ---------------------------------------------------------------------------------------------
// Uncompressed values: the container holds the bytes themselves.

std::int64_t TCRVCompressedBLOBStream::ReadPlain(void* buffer, std::int64_t count) {
    // Read has already checked FPosition < FUncompressedSize, so `wanted` is positive. A short
    // container read returns fewer bytes.
    const std::int64_t wanted = std::min(count, FUncompressedSize - FPosition);
    PositionContainer(FStartPosition + FPosition, 10079);
    const std::int64_t got = FCompressedStream->Read(buffer, wanted);
    FPosition += got;
    return got;
}

namespace {

// Writes zeros over [from, to) of `stream`, extending it when it ends before `to`.
void ZeroRange(TCRVStream& stream, std::int64_t from, std::int64_t to) {
    const std::int64_t size = stream.GetSize();
    // Only bytes the stream already has are overwritten here; the part beyond its end comes from
    // SetSize below.
    const std::int64_t zeroUpTo = std::min(size, to);
    if (from < zeroUpTo) {
        // The zero buffer is at most 64 KiB. For example, 150000 bytes are written as 65536, 65536
        // and 18928.
        const std::vector<std::uint8_t> zeros(
            static_cast<std::size_t>(std::min(zeroUpTo - from, KChunkSize)));
        stream.SetPosition(from);
        for (std::int64_t at = from; at < zeroUpTo;) {
            const std::int64_t n =
                std::min<std::int64_t>(zeroUpTo - at, static_cast<std::int64_t>(zeros.size()));
            stream.Write(zeros.data(), n);
            at += n;
        }
    }
    if (size < to)
        stream.SetSize(to);
}

} // namespace

// Like the compressed path, a gap between the old end and FPosition is zero-filled before the
// write.
std::int64_t TCRVCompressedBLOBStream::WritePlain(const void* buffer, std::int64_t count) {
    if (FPosition > FUncompressedSize)
        ZeroRange(*FCompressedStream, FStartPosition + FUncompressedSize, FStartPosition + FPosition);
    // A short container write raises, so the full `count` is always reported.
    WriteContainer(FStartPosition + FPosition, buffer, count);
    FPosition += count;
    FUncompressedSize = std::max(FUncompressedSize, FPosition);
    UpdateTotals();
    return count;
}

void TCRVCompressedBLOBStream::SetSizePlain(std::int64_t newSize) {
    const std::int64_t oldEnd = FStartPosition + FUncompressedSize;
    const std::int64_t newEnd = FStartPosition + newSize;
    // Growing zero-fills the new range; shrinking leaves the container alone unless the value
    // reaches the container's end.
    if (newSize > FUncompressedSize)
        ZeroRange(*FCompressedStream, oldEnd, newEnd);
    else if (FCompressedStream->GetSize() <= oldEnd)
        FCompressedStream->SetSize(newEnd); // the value ends the container: cut the container too
    FUncompressedSize = newSize;
    UpdateTotals();
}

// Positions the container first; a partial write raises with the position, container size and both
// counts in the text.
void TCRVCompressedBLOBStream::WriteContainer(std::int64_t position, const void* buffer, std::int64_t count) {
    PositionContainer(position, Compressed() ? 10103 : 10079);
    const std::int64_t written = FCompressedStream->Write(buffer, count);
    if (written != count)
        CRVRaiseText(
            Compressed() ? 10103 : 10079,
            "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
            position, FCompressedStream->GetSize(), count, written);
}

// ---------------------------------------------------------------------------------------------
// Compressed values: loading and encoding blocks

const std::vector<std::uint8_t>& TCRVCompressedBLOBStream::LoadBlock(std::int64_t index) {
    // A hit on the cached block returns it without reading the container. The reference stays
    // valid only until the next LoadBlock or RewriteBlock.
    if (FCurrentHeader == index)
        return FCurrentBlock;
    const THeaderEntry& entry = FHeaders[static_cast<std::size_t>(index)];
    const TCRVCompressedStreamBlockHeader& header = entry.Header;
    const std::int64_t blockSize = FBLOBDescriptor.BlockSize;
    // Only the last block may be short, so every other block must expand to exactly BlockSize
    // bytes.
    const bool last = index + 1 == NumBlocks();
    // Every block but the last holds exactly BlockSize bytes; the last one 1..BlockSize.
    if (header.UncompressedSize <= 0 || header.UncompressedSize > blockSize ||
        (!last && header.UncompressedSize != blockSize))
        CRVRaise(10088, last ? header.UncompressedSize : blockSize, header.UncompressedSize);

    const std::int64_t dataPosition = entry.Position + KCRVBlockHeaderSize;
    const std::int64_t containerSize = FCompressedStream->GetSize();
    const std::int64_t compressedSize = NotNegative(header.CompressedSize);
    // The buffer holds only what exists past dataPosition. Example: container 1000, data at 980
    // and CompressedSize 50 read 20 bytes and raise 10086.
    const std::int64_t available = std::clamp<std::int64_t>(containerSize - dataPosition, 0, compressedSize);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(available));
    PositionContainer(dataPosition, 10103);
    const std::int64_t got = available > 0 ? FCompressedStream->Read(data.data(), available) : 0;
    if (got < compressedSize)
        CRVRaise(10086, dataPosition, containerSize, compressedSize, got);

    std::int64_t outSize = header.UncompressedSize;
    std::vector<std::uint8_t> expanded;
    // `outSize` goes in as the expected size, and the size the decompressor produced comes back
    // out.
    if (!CRVInternalDecompressBuffer(FCompressionAlgorithm, data.data(), compressedSize, outSize, expanded))
        CRVRaise(10087, FCompressionAlgorithm, compressedSize, header.UncompressedSize);
    if (outSize != header.UncompressedSize)
        CRVRaise(10088, outSize, header.UncompressedSize);
    // The CRC is taken over the expanded bytes and must match the value stored when the block was
    // encoded.
    const std::uint32_t crc = CRC32(0, expanded.data(), expanded.size());
    if (crc != header.Crc32)
        CRVRaise(10089, crc, header.Crc32);

    // The cache changes only after every check passes, so a failing block leaves the previous one
    // cached.
    FCurrentBlock = std::move(expanded);
    FCurrentHeader = index;
    return FCurrentBlock;
}

namespace {

// Returns a header filled in for `data` together with the header bytes and the compressed data
// packed back to back, ready to write at a header position.
TEncodedBlock EncodeBlockBytes(std::uint8_t algorithm, std::uint8_t mode, const std::uint8_t* data,
                               std::int64_t size) {
    std::int64_t outSize = 0;
    std::vector<std::uint8_t> compressed;
    // The compressor sets `outSize` to the number of compressed bytes it produced.
    if (!CRVInternalCompressBuffer(algorithm, mode, data, outSize, compressed, size))
        CRVRaise(10085, algorithm, mode, size, outSize);
    TEncodedBlock block;
    block.Header.CompressedSize = static_cast<std::int32_t>(outSize);
    block.Header.UncompressedSize = static_cast<std::int32_t>(size);
    block.Header.Crc32 = CRC32(0, data, static_cast<std::size_t>(size));
    // This keeps invariant 2: the next header starts right after this block's data.
    block.Header.OffsetToNextHeader = KCRVBlockHeaderSize + outSize;
    block.Bytes.resize(static_cast<std::size_t>(KCRVBlockHeaderSize + outSize));
    // The packed header is copied byte for byte, matching the on-disk layout.
    std::memcpy(block.Bytes.data(), &block.Header, KCRVBlockHeaderSize);
    std::memcpy(block.Bytes.data() + KCRVBlockHeaderSize, compressed.data(), compressed.size());
    return block;
}

} // namespace

// The container size is read before any early return, so a shrink can compare against the real
// end.
void TCRVCompressedBLOBStream::MoveContainerTail(std::int64_t from, std::int64_t delta) {
    TCRVStream& c = *FCompressedStream;
    const std::int64_t size = c.GetSize();
    if (delta == 0)
        return;
    // With nothing stored after `from`, only a negative delta has an effect: it cuts the
    // container.
    if (from >= size) {
        if (delta < 0 && from + delta < size)
            c.SetSize(from + delta); // the bytes taken away were the container's end
        return;
    }
    const std::int64_t tail = size - from;
    // Bytes are moved in chunks of at most 64 KiB; each chunk read must come back whole or it
    // raises 10086.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(tail, KChunkSize)));
    auto shift = [&](std::int64_t at, std::int64_t n) {
        c.SetPosition(at);
        if (c.Read(chunk.data(), n) != n)
            CRVRaise(10086, at, size, n, 0);
        WriteContainer(at + delta, chunk.data(), n);
    };
    if (delta > 0) {
        // Back to front, so that no byte is overwritten before it has moved.
        for (std::int64_t left = tail; left > 0;) {
            const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size()));
            left -= n;
            shift(from + left, n);
        }
    } else {
        // Front to back, because the destination lies before the source. Example: size 1000, from
        // 600 and delta -100 move 400 bytes to 500, leaving a size of 900.
        for (std::int64_t done = 0; done < tail;) {
            const std::int64_t n =
                std::min<std::int64_t>(tail - done, static_cast<std::int64_t>(chunk.size()));
            shift(from + done, n);
            done += n;
        }
        c.SetSize(size + delta);
    }
}

// Compresses `data` as block `index` and writes it in place of the old one; a changed length
// moves everything after the block.
void TCRVCompressedBLOBStream::RewriteBlock(std::int64_t index, const std::vector<std::uint8_t>& data) {
    // The new encoding may differ in length from the old one even when the uncompressed bytes have
    // the same count.
    TEncodedBlock encoded = EncodeBlockBytes(FCompressionAlgorithm, FCompressionMode, data.data(),
                                             static_cast<std::int64_t>(data.size()));
    THeaderEntry& entry = FHeaders[static_cast<std::size_t>(index)];
    // Example: an old offset of 320 (20 + 300) and a new one of 370 give delta 50. The later
    // blocks move 50 bytes forward and their stored positions follow.
    const std::int64_t delta = encoded.Header.OffsetToNextHeader - entry.Header.OffsetToNextHeader;
    if (delta != 0) {
        // The tail is moved before the new bytes are written, so a longer block does not overwrite
        // the next header.
        MoveContainerTail(entry.Position + entry.Header.OffsetToNextHeader, delta);
        for (std::size_t j = static_cast<std::size_t>(index) + 1; j < FHeaders.size(); ++j)
            FHeaders[j].Position += delta;
    }
    WriteContainer(entry.Position, encoded.Bytes.data(), static_cast<std::int64_t>(encoded.Bytes.size()));
    entry.Header = encoded.Header;
    // The caller's bytes become the cache, so the next read of this block does not expand it
    // again.
    FCurrentBlock = data;
    FCurrentHeader = index;
    UpdateTotals();
}

void TCRVCompressedBLOBStream::AppendBlock(const std::uint8_t* data, std::int64_t size) {
    // The new block goes at StreamEnd, after the current last block, and its header is recorded
    // with that position.
    TEncodedBlock encoded = EncodeBlockBytes(FCompressionAlgorithm, FCompressionMode, data, size);
    const std::int64_t position = StreamEnd();
    const std::int64_t length = static_cast<std::int64_t>(encoded.Bytes.size());
    MoveContainerTail(position, length); // only when the container holds more after the value
    WriteContainer(position, encoded.Bytes.data(), length);
    FHeaders.push_back({encoded.Header, position});
    UpdateTotals();
}

// ---------------------------------------------------------------------------------------------
// Compressed values: changes

void TCRVCompressedBLOBStream::WriteInside(const std::uint8_t* data, std::int64_t position,
                                           std::int64_t count) {
    // The caller guarantees position + count <= FUncompressedSize, since Write clips `inside` to
    // the value.
    const std::int64_t blockSize = FBLOBDescriptor.BlockSize;
    while (count > 0) {
        const std::int64_t index = position / blockSize;
        const std::int64_t offset = position % blockSize;
        // A copy is edited, because LoadBlock returns the cached block as read-only.
        std::vector<std::uint8_t> block = LoadBlock(index);
        // Example: block size 102400, position 102000 and count 1000 change 400 bytes in block 0,
        // then 600 bytes in block 1.
        const std::int64_t take = std::min(count, static_cast<std::int64_t>(block.size()) - offset);
        std::memcpy(block.data() + offset, data, static_cast<std::size_t>(take));
        RewriteBlock(index, block);
        data += take;
        position += take;
        count -= take;
    }
}

std::int64_t TCRVCompressedBLOBStream::Append(const std::uint8_t* data, std::int64_t count,
                                              bool reportProgress) {
    const std::int64_t blockSize = FBLOBDescriptor.BlockSize;
    const std::int64_t total = count;
    std::int64_t done = 0;
    // A short last block is filled up first so that only the last block stays short. Example: a
    // 1000-byte last block with 200000 to add takes 101400 bytes, then a new block of 98600.
    if (!FHeaders.empty() && FHeaders.back().Header.UncompressedSize < blockSize) {
        std::vector<std::uint8_t> block = LoadBlock(NumBlocks() - 1);
        const std::int64_t fill = std::min(count, blockSize - static_cast<std::int64_t>(block.size()));
        block.insert(block.end(), data, data + fill);
        RewriteBlock(NumBlocks() - 1, block);
        done += fill;
        // When DoProgress returns false, appending stops and the bytes added so far are returned.
        if (reportProgress && !DoProgress(done, total))
            return done;
    }
    while (done < total) {
        const std::int64_t piece = std::min(total - done, blockSize);
        AppendBlock(data + done, piece);
        done += piece;
        if (reportProgress && !DoProgress(done, total))
            break;
    }
    return done;
}

void TCRVCompressedBLOBStream::AppendZeros(std::int64_t count) {
    const std::int64_t blockSize = FBLOBDescriptor.BlockSize;
    // One zero buffer of up to one block is reused for every piece; no progress is reported, so
    // every requested byte is added.
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::min(count, blockSize)));
    while (count > 0) {
        const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(zeros.size()));
        Append(zeros.data(), n, false);
        count -= n;
    }
}

// Truncate is called only with newSize < FUncompressedSize.
void TCRVCompressedBLOBStream::Truncate(std::int64_t newSize) {
    const std::int64_t blockSize = FBLOBDescriptor.BlockSize;
    // This rounds up: with a block size of 102400, newSize 250000 keeps 3 blocks with 45200 bytes
    // in the last, and newSize 0 drops every block.
    const std::int64_t keep = (newSize + blockSize - 1) / blockSize;
    if (keep < NumBlocks()) {
        const std::int64_t from = FHeaders[static_cast<std::size_t>(keep)].Position;
        const std::int64_t to = StreamEnd();
        // The container bytes after the value move back to where the first dropped block began.
        MoveContainerTail(to, from - to);
        FHeaders.resize(static_cast<std::size_t>(keep));
        // The cache is invalidated when it held a block that no longer exists.
        if (FCurrentHeader >= keep)
            FCurrentHeader = -1;
        UpdateTotals();
    }
    if (keep > 0) {
        const std::int64_t lastSize = newSize - (keep - 1) * blockSize;
        // The last kept block is rewritten only when it holds more bytes than it should.
        if (FHeaders.back().Header.UncompressedSize > lastSize) {
            std::vector<std::uint8_t> block = LoadBlock(keep - 1);
            block.resize(static_cast<std::size_t>(lastSize));
            RewriteBlock(keep - 1, block);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TCRVTemporaryStream

TCRVTemporaryStream::TCRVTemporaryStream(bool disableTempFiles, std::int64_t memoryLimit,
                                         TCRVOSFileFactory files)
    : FMemoryLimit(memoryLimit), FFiles(std::move(files)),
      FMemoryStream(std::make_unique<TCRVMemoryStream>()), FDisableTempFiles(disableTempFiles) {}

// The file stream is closed before its file is removed.
TCRVTemporaryStream::~TCRVTemporaryStream() {
    FFileStream.reset();
    if (!FFileName.empty())
        FFiles()->Remove(FFileName);
}

TCRVStream& TCRVTemporaryStream::Current() {
    if (FInMemory)
        return *FMemoryStream;
    return *FFileStream;
}

std::int64_t TCRVTemporaryStream::Read(void* buffer, std::int64_t count) {
    return Current().Read(buffer, count);
}

std::int64_t TCRVTemporaryStream::Write(const void* buffer, std::int64_t count) {
    // The check uses where the write would end, and runs before the write so that the write lands
    // in the file when the data moves.
    if (count > 0)
        MakeRoomFor(Current().GetPosition() + count);
    return Current().Write(buffer, count);
}

std::int64_t TCRVTemporaryStream::Seek(std::int64_t offset, TCRVSeekOrigin origin) {
    return Current().Seek(offset, origin);
}

std::int64_t TCRVTemporaryStream::GetSize() {
    return Current().GetSize();
}

void TCRVTemporaryStream::SetSize(std::int64_t newSize) {
    MakeRoomFor(newSize);
    Current().SetSize(newSize);
}

// The move happens once: after it, FInMemory stays false. The comparison is strict, so with a
// limit of 1000 a size of exactly 1000 stays in memory.
void TCRVTemporaryStream::MakeRoomFor(std::int64_t size) {
    if (FInMemory && !FDisableTempFiles && size > FMemoryLimit)
        MoveToFile();
}

// Copies the content into a new "CRV" file of the temporary folder. A failure (no folder, a full
// disk) removes the half-made file and leaves the data in memory, untouched.
void TCRVTemporaryStream::MoveToFile() {
    std::unique_ptr<TCRVOSFile> os = FFiles();
    std::string folder;
    // A failure to find the folder or create the file raises 30361 before any state changes.
    if (const int err = os->TemporaryFolder(folder); err != 0)
        CRVRaise(30361, std::string("CRVXXXXXX"), err, std::strerror(err));
    std::string name;
    if (const int err = os->OpenTemporary(folder, name); err != 0)
        CRVRaise(30361, folder + "/CRVXXXXXX", err, std::strerror(err));
    // The name is recorded first so the catch block can remove the file.
    FFileName = name;
    try {
        auto file = std::make_unique<TCRVFileStream>(name, std::move(os));
        const auto bytes = FMemoryStream->Bytes();
        file->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        // The file keeps the same read and write position the memory stream had.
        file->SetPosition(FMemoryStream->GetPosition());
        FFileStream = std::move(file);
    } catch (...) {
        FFiles()->Remove(FFileName);
        FFileName.clear();
        throw;
    }
    // The memory copy is released only once the file holds all the data.
    FMemoryStream.reset();
    FInMemory = false;
}
