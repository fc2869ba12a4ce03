// The quality rule, from the compression choice to libjpeg's quality.
#include "conversion/Quality.h"

std::int32_t resolvedQuality(Choice choice, std::int32_t customQuality)
{
    return choice == Choice::Recommended ? kRecommendedQuality : customQuality;
}

std::uint8_t qualitySetting(std::int32_t resolved)
{
    // The value modulo 256 of its two's-complement form; the conversion to unsigned is defined for every
    // value, negative ones included.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(resolved) & 0xFFu);
}
