// The watch's memory of the JPEGs it may write over.
#include "conversion/EarlierJpegs.h"

// The transparent std::less<> lets a string_view be looked up without building a string; a known
// source has its JPEG replaced, so each source keeps at most one.
void EarlierJpegs::remember(std::string_view source, const FileIdentity &jpeg)
{
    if (const auto known = m_jpegs.find(source); known != m_jpegs.end())
        known->second = jpeg;
    else
        m_jpegs.emplace(std::string(source), jpeg);
}

void EarlierJpegs::forget(std::string_view source)
{
    if (const auto known = m_jpegs.find(source); known != m_jpegs.end()) m_jpegs.erase(known);
}

bool EarlierJpegs::holds(std::string_view source, const FileIdentity &atName) const
{
    const auto known = m_jpegs.find(source);
    // An unknown source holds nothing.
    return known != m_jpegs.end() && known->second == atName;
}
