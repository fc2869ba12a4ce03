// The progress bar's rule: Position is held within Min..Max; lowering Max brings Position down.
#pragma once

class ProgressState {
public:
    int min() const noexcept { return m_min; }
    int max() const noexcept { return m_max; }
    int position() const noexcept { return m_position; }

    void setMax(int max) noexcept;           // a Max below Min is taken as Min
    void setPosition(int position) noexcept; // held within Min..Max

private:
    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
};
