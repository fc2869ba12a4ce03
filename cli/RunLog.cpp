// JSON lines by hand: the format is small, and the escaping of bytes that are not UTF-8 is our own rule.
#include "cli/RunLog.h"

#include "cli/Utf8.h"
#include "platform/Exceptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Gives the fixed word that the log's "status" field shows for each outcome.
const char *statusName(FileOutcome::Status status)
{
    switch (status) {
    case FileOutcome::Status::Converted:
        return "converted";
    case FileOutcome::Status::Skipped:
        return "skipped";
    case FileOutcome::Status::Failed:
        return "failed";
    }
    // Reached only for a value outside the enumeration, such as a cast integer, which is then
    // logged as "failed".
    return "failed";
}

} // namespace

std::string jsonString(std::string_view bytes)
{
    std::string json = "\"";
    json.reserve(bytes.size() + 2);
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        char escape[8];
        if (byte >= 0x80) {
            // A lead byte that starts a valid sequence is copied whole, so a four-byte character
            // costs one decode; a length of 0 marks a byte that belongs to no valid sequence.
            const std::size_t length = decodeUtf8(bytes, at).length;
            if (length > 0) {
                json.append(bytes.substr(at, length));
                at += length;
                continue;
            }
            std::snprintf(escape, sizeof escape, "\\udc%02x", byte);
            json += escape;
        } else if (byte == '"' || byte == '\\') {
            json += '\\';
            json += static_cast<char>(byte);
        } else if (byte == '\n') {
            json += "\\n";
        } else if (byte == '\t') {
            json += "\\t";
        } else if (byte == '\r') {
            json += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            json += escape;
        } else {
            json += static_cast<char>(byte);
        }
        // Every branch but the multi-byte copy consumes exactly one byte.
        ++at;
    }
    return json + "\"";
}

std::string logLine(const LogRecord &record)
{
    // The status word goes in unescaped, because statusName returns only fixed words with nothing
    // to escape.
    return "{\"source\":" + jsonString(record.source) + ",\"output\":" + jsonString(record.output) +
           ",\"status\":\"" + statusName(record.status) + "\",\"bytes\":" + std::to_string(record.bytes) +
           ",\"pixels\":" + std::to_string(record.pixels) + ",\"message\":" + jsonString(record.message) +
           ",\"deleted\":" + (record.deleted ? "true" : "false") +
           ",\"reason\":" + jsonString(record.reason) +
           (record.missingRows > 0 ? ",\"missing_rows\":" + std::to_string(record.missingRows) : "") + "}\n";
}
