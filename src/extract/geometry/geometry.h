// Angle units, integer geometry helpers and the constant lookup tables shared
// by extraction and matching. Directions are 0..239 (1.5 degrees each, 0 along
// +x, 60 along +y, so clockwise on the image); orientations are 0..119.
// Every table is generated from its rule at compile time and never written.
#pragma once

#include <array>
#include <cstdint>

// ---- extraction tables ----------------------------------------------------
extern const std::array<uint8_t, 2500> rqAtans;   // [j*50+i] round(atan2(j,i)*120/pi), [0]=60
extern const std::array<uint8_t, 2500> rqAtans2;  // [j*50+i] round(atan2(j,i)*60/pi), [0]=30
extern const std::array<int32_t, 256> rqSqr255;   // i*i
extern const std::array<uint8_t, 256> rqSqrt8;    // round(sqrt(s)), s < 256
extern const std::array<uint8_t, 48> rqSqrt10;    // s in 256..1023, k = (s>>4)-16
extern const std::array<uint8_t, 96> rqSqrt12;    // s in 1024..4095, k = (s>>5)-32
extern const std::array<uint8_t, 192> rqSqrt14;   // s in 4096..16383, k = (s>>6)-64
extern const std::array<uint8_t, 384> rqSqrt16;   // s in 16384..65535, k = (s>>7)-128
extern const std::array<uint8_t, 256> ARM_Skelet; // thinning deletion table

// ---- matcher tables -------------------------------------------------------
extern const std::array<uint32_t, 1025> Glb_Sqr;           // i*i
extern const std::array<int16_t, 2049> Glb_Abs;            // |d| at [d+1024]
extern const int16_t* const pGlb_Abs;                      // &Glb_Abs[1024]
extern const std::array<uint8_t, 241> Glb_Orient;          // i mod 120
extern const std::array<uint8_t, 241> Glb_Reverse;         // (i+120) mod 240
extern const std::array<uint8_t, 721> Glb_moduleDir360;    // d mod 240 at [d+240]
extern const uint8_t* const pGlb_moduleDir360;             // &Glb_moduleDir360[240]
extern const std::array<uint8_t, 481> Glb_Diff;            // circular difference at [d+240]
extern const uint8_t* const pGlb_Diff;                     // &Glb_Diff[240]
extern const std::array<int16_t, 240> Glb_Cos16384;        // round(16384 cos(k pi/120))
extern const std::array<int16_t, 240> Glb_Sin16384;        // round(16384 sin(k pi/120))
extern const std::array<int32_t, 513> Glb_reciprocal16777216;
extern const std::array<int16_t, 2049> Glb_Atan_x_32;      // 16 + floor(32 atan(q/2048) 120/pi)
extern const std::array<int32_t, 977> Glb_Sec_x_2097152;

// ---- helpers ---------------------------------------------------------------
// Whole degrees, counter-clockwise with y up; used only by RQComputeLineDirection.
int funVectDir360(int x1, int y1, int x2, int y2);
// Direction 0..239 of the line (x1,y1)->(x2,y2); degreesOut (may be null)
// receives the same direction in whole degrees 0..359, clockwise on the image.
int RQComputeLineDirection(int x1, int y1, int x2, int y2, int* degreesOut);
// Odd integer 1..255: floor(sqrt(dx^2+dy^2)) rounded up to odd, 255 when far.
int RQComputeDistance(int x1, int y1, int x2, int y2);
// Ridge orientation 0..119 of a doubled-angle gradient vector; (0,0) gives 30.
int xRQ42_Orient(int64_t gx, int64_t gy);
// Nearest integer to sqrt(v), 0 for v < 0, capped at 255.
int xRQ42_SqrtCoh(int64_t v);
