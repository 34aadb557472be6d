/*
 * Encrypts 16-byte blocks with AES-128 or AES-256 through the x86 AES-NI instructions. Before
 * encryption, each block is XORed with a running feedback value, which then absorbs that block's
 * ciphertext. The constructor expands the key schedule once. EncryptChained runs one buffer, and
 * EncryptChainedMany runs several buffers of equal block count side by side. Each feedback is read
 * at the start and rewritten at the end, so a later call continues the same chain.
 */
#include "CRVCipher/CRVAesNi.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

#define CRV_AES_TARGET __attribute__((target("aes,sse4.1")))

// Word i of the result is the XOR of key words 0 .. i, counted from the low end; the key expansion
// needs this running XOR before adding the assist word.
CRV_AES_TARGET inline __m128i Spread(__m128i key) {
    // key xor (key << 32) xor (key << 64) xor (key << 96)
    __m128i t = _mm_slli_si128(key, 4);
    key = _mm_xor_si128(key, t);
    t = _mm_slli_si128(t, 4);
    key = _mm_xor_si128(key, t);
    t = _mm_slli_si128(t, 4);
    return _mm_xor_si128(key, t);
}

template <int Rcon> CRV_AES_TARGET inline __m128i Next128(__m128i key) {
    // Shuffle 0xff copies the assist's top word, RotWord(SubWord(last word)) xor Rcon, into all
    // four words.
    const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, Rcon), 0xff);
    return _mm_xor_si128(Spread(key), assist);
}

// The even round key of the 256-bit schedule from the two before it.
template <int Rcon> CRV_AES_TARGET inline __m128i Next256a(__m128i older, __m128i newer) {
    const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(newer, Rcon), 0xff);
    return _mm_xor_si128(Spread(older), assist);
}

// The odd round key of the 256-bit schedule (SubWord without rotation, no round constant).
CRV_AES_TARGET inline __m128i Next256b(__m128i older, __m128i newer) {
    const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(newer, 0), 0xaa);
    return _mm_xor_si128(Spread(older), assist);
}

template <int Rounds> class TAesNiChain final : public TCRVAesNiChain {
public:
    CRV_AES_TARGET explicit TAesNiChain(const std::uint8_t* key) {
        // A 16-byte key has 10 rounds and 11 round keys; each Next128 template argument is that
        // step's AES round constant.
        if constexpr (Rounds == 10) {
            FKeys[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
            FKeys[1] = Next128<0x01>(FKeys[0]);
            FKeys[2] = Next128<0x02>(FKeys[1]);
            FKeys[3] = Next128<0x04>(FKeys[2]);
            FKeys[4] = Next128<0x08>(FKeys[3]);
            FKeys[5] = Next128<0x10>(FKeys[4]);
            FKeys[6] = Next128<0x20>(FKeys[5]);
            FKeys[7] = Next128<0x40>(FKeys[6]);
            FKeys[8] = Next128<0x80>(FKeys[7]);
            FKeys[9] = Next128<0x1b>(FKeys[8]);
            FKeys[10] = Next128<0x36>(FKeys[9]);
        } else {
            // A 32-byte key supplies the first two round keys directly; the rest alternate between
            // even and odd steps, 15 keys for 14 rounds.
            FKeys[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
            FKeys[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
            FKeys[2] = Next256a<0x01>(FKeys[0], FKeys[1]);
            FKeys[3] = Next256b(FKeys[1], FKeys[2]);
            FKeys[4] = Next256a<0x02>(FKeys[2], FKeys[3]);
            FKeys[5] = Next256b(FKeys[3], FKeys[4]);
            FKeys[6] = Next256a<0x04>(FKeys[4], FKeys[5]);
            FKeys[7] = Next256b(FKeys[5], FKeys[6]);
            FKeys[8] = Next256a<0x08>(FKeys[6], FKeys[7]);
            FKeys[9] = Next256b(FKeys[7], FKeys[8]);
            FKeys[10] = Next256a<0x10>(FKeys[8], FKeys[9]);
            FKeys[11] = Next256b(FKeys[9], FKeys[10]);
            FKeys[12] = Next256a<0x20>(FKeys[10], FKeys[11]);
            FKeys[13] = Next256b(FKeys[11], FKeys[12]);
            FKeys[14] = Next256a<0x40>(FKeys[12], FKeys[13]);
        }
    }

    CRV_AES_TARGET void EncryptChained(std::uint8_t* buf, std::size_t count,
                                       std::uint8_t* feedback) const override {
        std::uint8_t* const bufs[1] = {buf};
        std::uint8_t* const feedbacks[1] = {feedback};
        Chains<1>(bufs, count, feedbacks);
    }

    void EncryptChainedMany(std::span<std::uint8_t* const> bufs, std::size_t count,
                            std::uint8_t* const* feedbacks) const override {
        std::size_t i = 0;
        // Chains run in groups of eight, and the 0 to 7 left over run as one smaller group.
        for (; i + 8 <= bufs.size(); i += 8)
            Chains<8>(bufs.data() + i, count, feedbacks + i);
        switch (bufs.size() - i) {
        case 7:
            return Chains<7>(bufs.data() + i, count, feedbacks + i);
        case 6:
            return Chains<6>(bufs.data() + i, count, feedbacks + i);
        case 5:
            return Chains<5>(bufs.data() + i, count, feedbacks + i);
        case 4:
            return Chains<4>(bufs.data() + i, count, feedbacks + i);
        case 3:
            return Chains<3>(bufs.data() + i, count, feedbacks + i);
        case 2:
            return Chains<2>(bufs.data() + i, count, feedbacks + i);
        case 1:
            return Chains<1>(bufs.data() + i, count, feedbacks + i);
        default:
            return;
        }
    }

private:
    // N chains in step: round r of every chain's block before round r + 1 of any.
    template <std::size_t N>
    CRV_AES_TARGET void Chains(std::uint8_t* const* bufs, std::size_t count,
                               std::uint8_t* const* feedbacks) const {
        __m128i keys[Rounds + 1];
        for (int r = 0; r <= Rounds; ++r)
            keys[r] = FKeys[r];
        __m128i f[N];
        __m128i x[N];
        for (std::size_t s = 0; s < N; ++s)
            f[s] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedbacks[s]));
        // `count` is in 16-byte blocks, so each buffer must hold count x 16 bytes and each
        // feedback 16 bytes.
        for (std::size_t off = 0; off < count * 16; off += 16) {
            for (std::size_t s = 0; s < N; ++s)
                x[s] = _mm_xor_si128(
                    _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bufs[s] + off)), f[s]),
                    keys[0]);
            // Every chain finishes round r before any starts round r + 1, so the N independent
            // aesenc operations can overlap.
            for (int r = 1; r < Rounds; ++r)
                for (std::size_t s = 0; s < N; ++s)
                    x[s] = _mm_aesenc_si128(x[s], keys[r]);
            for (std::size_t s = 0; s < N; ++s) {
                x[s] = _mm_aesenclast_si128(x[s], keys[Rounds]);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(bufs[s] + off), x[s]);
                // The feedback accumulates every ciphertext: with initial feedback F and
                // ciphertexts C1 and C2, the third block is XORed with F ^ C1 ^ C2.
                f[s] = _mm_xor_si128(f[s], x[s]);
            }
        }
        for (std::size_t s = 0; s < N; ++s)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(feedbacks[s]), f[s]);
    }

    __m128i FKeys[Rounds + 1];
};

} // namespace

std::unique_ptr<TCRVAesNiChain> TCRVAesNiChain::Create(std::span<const std::uint8_t> key) {
    // Checked at run time because the functions above are compiled for these features whatever the
    // build's target.
    if (!__builtin_cpu_supports("aes") || !__builtin_cpu_supports("sse4.1"))
        return nullptr;
    if (key.size() == 16)
        return std::make_unique<TAesNiChain<10>>(key.data());
    if (key.size() == 32)
        return std::make_unique<TAesNiChain<14>>(key.data());
    // Any other key length, 24 bytes included, gives nullptr.
    return nullptr;
}

#else

std::unique_ptr<TCRVAesNiChain> TCRVAesNiChain::Create(std::span<const std::uint8_t>) {
    // Off x86 there is no AES-NI path, so every call gives nullptr.
    return nullptr;
}

#endif
