#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::audio {

// 16-bit samples from floats in -1..1, as 16-bit files are read into floats
// (a step of 1/32768), so that those come back exactly: rounded to the
// nearest step (half a step to the even one), clipped to the 16-bit range;
// a NaN is silence.
inline void ToSixteenBits(const float* in, std::int16_t* out, std::size_t count) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight at a time: this runs for every sample played.
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 low = _mm_set1_ps(-32768.0f);
  const __m128 high = _mm_set1_ps(32767.0f);
  const auto convert = [&](const float* four) {
    __m128 v = _mm_mul_ps(_mm_loadu_ps(four), scale);
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN to 0
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, low), high));
  };
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(convert(in + i), convert(in + i + 4)));
  }
#endif
  for (; i < count; ++i) {
    float v = in[i] * 32768.0f;
    v = v == v ? v : 0.0f;
    v = v > 32767.0f ? 32767.0f : v;
    v = v < -32768.0f ? -32768.0f : v;
    out[i] = static_cast<std::int16_t>(std::lrint(v));
  }
}

// Floats from 16-bit samples, the step ToSixteenBits rounds to: each comes
// back from ToSixteenBits as the same sample.
inline void FromSixteenBits(const std::int16_t* in, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
}

}  // namespace velmora::audio
