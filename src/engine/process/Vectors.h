// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>

// Kernels written once on GCC's vector types, for eight floats at a time (AVX2) and sixteen
// (AVX-512). These helpers take no target of their own: a kernel's body is always inlined
// into a function that names its instruction set (__attribute__((target(...)))), which is
// where the instructions are chosen, so one source serves both without either leaking into
// code that a CPU without it runs.
namespace quillo::vectors {

typedef float v4 __attribute__((vector_size(16)));
typedef float v8 __attribute__((vector_size(32)));
typedef float v16 __attribute__((vector_size(64)));

template <class V> constexpr std::int64_t lanesOf = std::int64_t(sizeof(V) / sizeof(float));

#define QUILLO_VECTOR_INLINE __attribute__((always_inline)) inline

// Only ever inlined: no vector crosses a call, so the calling convention's vector sizes do not
// apply. (For the rest of the including file: templates are instantiated at its end.)
#pragma GCC diagnostic ignored "-Wpsabi"

template <class V> QUILLO_VECTOR_INLINE V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V> QUILLO_VECTOR_INLINE void store(float* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

template <class V> QUILLO_VECTOR_INLINE V splat(float f) {
    return V{} + f;
}

template <class V> QUILLO_VECTOR_INLINE V positive(V v) {
    return v > V{} ? v : V{};
}

} // namespace quillo::vectors
