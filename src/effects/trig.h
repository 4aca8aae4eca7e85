#pragma once
// Sine and cosine of whole arrays of arguments, for the per-LED loops of the effects.
//
// A render that needs a sine per LED gathers the arguments of a block of LEDs first and takes
// their sines in one call; the library sine is a function call per value, which costs many times
// what the arithmetic does, while these loops run several values at once on the vector unit.
//
// The result is the sine (cosine) of the double argument to within a few units in the last place
// (absolute error below 4.5e-16 for every argument below 1e8 in magnitude); effects narrow their
// results to 32-bit pixels, far coarser than that. Larger arguments, the infinities and NaN go
// through the library function. The same arguments give the same results on every x86-64
// machine, whichever vector width it runs: each value goes through the same IEEE operations in
// the same order.
#include <span>

namespace lumavant::effects {

// out[i] = sin(x[i]) for every i of x; out has at least x.size() elements and does not overlap x.
void sin_each(std::span<const double> x, std::span<double> out);

// The same for 32-bit floats: the double sine of each argument, rounded to float. Here x and out
// may also be the same array, the sines replacing the arguments.
void sin_each(std::span<const float> x, std::span<float> out);

// out[i] = cos(x[i]), with the same rules.
void cos_each(std::span<const double> x, std::span<double> out);

// out[i] = sine_noise(sin(x[i])) (effects/numeric.h), the noise values of hash_noise with the
// sines of sin_each.
void sine_noise_each(std::span<const double> x, std::span<double> out);

}  // namespace lumavant::effects
