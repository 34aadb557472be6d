// The serial chain of the Rijndael page ciphers (16-byte block; 16- or 32-byte key) run on the
// processor's AES instructions, where it has them.
//
// The chain is what TCRVBlockCipher::EncryptChained does for every cipher:
//   C[i] = E(P[i] xor F),  F := F xor C[i]
// Each block depends on the one before, so the chain cannot be spread over blocks; what this
// saves is the library's per-call overhead around each single block (one call per block
// otherwise), which was most of the cost of enciphering a page. Separate buffers (the pages of
// one write-back) are independent chains, though: EncryptChainedMany runs up to eight of them in
// step, so the processor's AES unit works on several blocks at once instead of waiting out the
// latency of each round. The key schedule is the standard AES expansion; the tests compare every
// output with the library's own cipher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

class TCRVAesNiChain {
public:
    // nullptr when the processor has no AES instructions or the key is not 16 or 32 bytes.
    static std::unique_ptr<TCRVAesNiChain> Create(std::span<const std::uint8_t> key);
    virtual ~TCRVAesNiChain() = default;
    virtual void EncryptChained(std::uint8_t* buf, std::size_t count, std::uint8_t* feedback) const = 0;
    // EncryptChained on each of `bufs` (`count` blocks each); feedbacks[i] points to the
    // 16-byte feedback register of bufs[i].
    virtual void EncryptChainedMany(std::span<std::uint8_t* const> bufs, std::size_t count,
                                    std::uint8_t* const* feedbacks) const = 0;
};
