#pragma once
// The engine's pixel and the stop of a colour palette.
#include <compare>

namespace lumavant::model {

// One colour in linear light. Components are nominally 0..1 but nothing clamps
// them: effects and readers may carry values outside that range.
// A default-constructed pixel is the render loop's clear pixel: all zero, ct 0.5.
struct LinRgba {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;   // alpha
    float w = 0.0f;   // white channel
    float ct = 0.5f;  // colour temperature of the white: 0 warm (2700 K) .. 1 cool (6500 K)

    // A fully opaque colour with no white and unset temperature, the pixel an effect makes.
    static constexpr LinRgba opaque(float r, float g, float b) { return LinRgba{r, g, b, 1.0f, 0.0f, 0.5f}; }

    bool operator==(const LinRgba&) const = default;
};

// One palette stop. Stops keep the order they were given in; positions are not checked.
struct ColorStop {
    double position = 0.0;
    LinRgba color;

    bool operator==(const ColorStop&) const = default;
};

}  // namespace lumavant::model
