// SPDX-License-Identifier: Apache-2.0
// Thinning on bit rows (one bit a pixel, set for a ridge pixel), 64 pixels a
// step with AVX-512: the same sub-passes, row flags and decisions as
// _ext_Structure::Thin, on a plane of any bytes (0 is ridge, anything else is
// not; only removed pixels are written, as 255).
#pragma once

namespace fpalg::extract {

// Scratch bytes ThinBits needs for a plane of height x width (bit rows, two
// spare bit rows, the row flags of both sub-passes, alignment).
long ThinBitsScratch(int width, int height);

// Thins the height x width plane (height, width >= 3) in place, up to
// `iterations` iterations; scratch holds ThinBitsScratch bytes. Only for CPUs
// with AVX-512 F and BW; off x86-64 it does nothing and is never chosen.
void ThinBits(unsigned char* plane, int height, int width, int iterations, unsigned char* scratch);

}  // namespace fpalg::extract
