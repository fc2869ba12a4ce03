// The progress bar's rule, kept apart from any widget so the window and the batch command share it.
#include "platform/Progress.h"

#include <algorithm>

void ProgressState::setMax(int max) noexcept
{
    m_max = std::max(max, m_min);
    m_position = std::min(m_position, m_max);
}

void ProgressState::setPosition(int position) noexcept
{
    m_position = std::clamp(position, m_min, m_max);
}
