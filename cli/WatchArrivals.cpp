// The settle rule over the identities of the arrived files.
#include "cli/WatchArrivals.h"

#include <algorithm>
#include <utility>

namespace {

// The same file in the same state. The change time counts too: a new file that takes a name again may
// get the old one's inode back, and its copier may give it the old size and modification time, but the
// system gives it a change time of now.
bool sameState(const FileIdentity &a, const FileIdentity &b)
{
    return a.untouchedSince(b);
}

} // namespace

Arrivals::Arrivals(Clock::duration settle, Clock::duration quiet, Examine examine, Whole whole)
    : m_settle(settle), m_quiet(quiet), m_examine(std::move(examine)), m_whole(std::move(whole))
{
}

void Arrivals::sighted(const Sighting &file, Seen seen, Clock::time_point now)
{
    if (const auto watched = m_watched.find(file.path); watched != m_watched.end()) {
        // Written again while it settles: its settle time starts again. A scan tells nothing new.
        if (seen == Seen::Found) return;
        const std::optional<FileIdentity> identity = m_examine(file.path);
        if (!identity) return;
        watched->second.identity = *identity;
        watched->second.since = now;
        watched->second.held = false; // the close may have made it whole
        return;
    }
    const std::optional<FileIdentity> identity = m_examine(file.path);
    if (!identity) return;
    if (const auto known = m_remembered.find(file.path);
        known != m_remembered.end() && sameState(known->second, *identity))
        return;
    m_watched[file.path] = {file.outputFolder, *identity, now, m_next++};
}

void Arrivals::gone(const std::string &path)
{
    m_watched.erase(path);
    m_remembered.erase(path);
}

void Arrivals::remember(const std::string &path, const FileIdentity &identity)
{
    m_remembered[path] = identity;
}

void Arrivals::retake(const Settled &file)
{
    m_remembered.erase(file.file.path);
    m_watched[file.file.path] = {file.file.outputFolder, file.identity, Clock::time_point::min(), m_next++};
}

std::vector<Settled> Arrivals::due(Clock::time_point now)
{
    std::vector<std::pair<std::uint64_t, Settled>> taken;
    for (auto it = m_watched.begin(); it != m_watched.end();) {
        Watched &watched = it->second;
        const std::optional<FileIdentity> identity = m_examine(it->first);
        if (!identity) {
            it = m_watched.erase(it);
            continue;
        }
        if (!sameState(*identity, watched.identity)) {
            watched.identity = *identity;
            watched.since = now;
        } else if (watched.since == Clock::time_point::min() ||
                   now - watched.since >= (watched.held ? m_quiet : m_settle)) {
            // Settled but short: a writer that closes between pieces may bring the rest. Its quiet time
            // counts from its last change, as its settle time did.
            const bool whole = watched.since == Clock::time_point::min() || m_whole(it->first);
            if (!whole && !watched.held) {
                watched.held = true;
                ++it;
                continue;
            }
            taken.push_back({watched.order, {{it->first, watched.outputFolder}, *identity, !whole}});
            it = m_watched.erase(it);
            continue;
        }
        ++it;
    }
    std::sort(taken.begin(), taken.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Settled> settled;
    settled.reserve(taken.size());
    for (auto &[order, file] : taken)
        settled.push_back(std::move(file));
    return settled;
}
