// The quality rule: from the compression choice to the quality libjpeg encodes at.
#pragma once

#include <cstdint>

inline constexpr std::int32_t kRecommendedQuality = 100;

// The quality one run hands to every file: 100 when the recommended ratio is chosen, else the custom value
// unchanged (also when neither choice is shown as chosen).
enum class Choice { Recommended, NotRecommended };
std::int32_t resolvedQuality(Choice choice, std::int32_t customQuality);

// The encoder's quality setting: the low 8 bits of the resolved quality (300 gives 44, -1 gives 255).
std::uint8_t qualitySetting(std::int32_t resolved);
