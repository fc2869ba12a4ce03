// Why a completed run keeps a source instead of deleting it.
#pragma once

#include <cstdint>
#include <string>

enum class KeptReason : std::uint8_t {
    PixelDataEndedEarly, // it may still be arriving
    ChangedSinceRead,    // replaced, resized or modified since it was read
    OpenForWriting,      // a process holds it open for writing, or asked to while it was checked
    Overwritten,         // a later source of the run wrote its JPEG's name
    JpegGone,            // its JPEG is no longer at its name as it was written
    JpegNotAsWritten,    // its JPEG, read back from the disk, does not hold the bytes written
    FlushFailed,         // the JPEGs could not be flushed to the disk
    DeleteFailed,        // the system refused to remove it
    TrashFailed,         // it could not be moved into the Trash (never copied there)
    OtherFileAtName,     // its JPEG was not written: another file, not the run's, is at its name
    LeftAside,           // it stays where it was set aside: another file took its name while it was checked
};

// The text a report gives for a reason ("its JPEG is gone"); `detail` names the overwriting source or gives
// the system's reason, or where a source left aside lies.
std::string keptReasonText(KeptReason reason, const std::string &detail);
