#include "bench/ratio_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

// Three significant digits; whole numbers from 100 up, where more digits say nothing a run
// can stand behind.
std::string ThreeDigits(double value) {
    const int magnitude = static_cast<int>(std::floor(std::log10(value)));
    int decimals = magnitude >= 2 ? 0 : 2 - magnitude;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    // Rounding may carry into a new digit (9.996 becomes 10.00): one decimal fewer then.
    double shown = std::strtod(text, nullptr);
    if (decimals > 0 && std::floor(std::log10(shown)) > magnitude)
        std::snprintf(text, sizeof text, "%.*f", decimals - 1, value);
    return text;
}

}  // namespace

std::string FormatRatio(double ratio) {
    if (!std::isfinite(ratio) || ratio <= 0) return "not measurable";
    std::string text = ThreeDigits(ratio);
    if (ratio < 1) text += " = 1/" + ThreeDigits(1 / ratio);
    return text;
}

}  // namespace bench
