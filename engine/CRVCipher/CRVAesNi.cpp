#include "CRVCipher/CRVAesNi.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

#define CRV_AES_TARGET __attribute__((target("aes,sse4.1")))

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
        __m128i keys[Rounds + 1];
        for (int r = 0; r <= Rounds; ++r)
            keys[r] = FKeys[r];
        __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
        for (std::size_t blk = 0; blk < count; ++blk) {
            __m128i* block = reinterpret_cast<__m128i*>(buf + blk * 16);
            __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(block), f), keys[0]);
            for (int r = 1; r < Rounds; ++r)
                x = _mm_aesenc_si128(x, keys[r]);
            x = _mm_aesenclast_si128(x, keys[Rounds]);
            _mm_storeu_si128(block, x);
            f = _mm_xor_si128(f, x);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
    }

private:
    __m128i FKeys[Rounds + 1];
};

} // namespace

std::unique_ptr<TCRVAesNiChain> TCRVAesNiChain::Create(std::span<const std::uint8_t> key) {
    if (!__builtin_cpu_supports("aes") || !__builtin_cpu_supports("sse4.1"))
        return nullptr;
    if (key.size() == 16)
        return std::make_unique<TAesNiChain<10>>(key.data());
    if (key.size() == 32)
        return std::make_unique<TAesNiChain<14>>(key.data());
    return nullptr;
}

#else

std::unique_ptr<TCRVAesNiChain> TCRVAesNiChain::Create(std::span<const std::uint8_t>) {
    return nullptr;
}

#endif
