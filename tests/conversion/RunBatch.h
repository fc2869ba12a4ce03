// A batch of small bitmaps for the run's tests, and a hold of the run at its first entry that looks at the
// temporaries the workers made meanwhile.
#pragma once

#include "tests/conversion/RunRecorder.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

// A list of good files with failing entries at chosen places: "missing" (fails in loading, before the
// advance) or "invalid" (not a bitmap); "large" is a good file too large to be held in memory ahead.
struct Batch {
    TempDir temp;
    std::string out = temp.file("out");
    std::vector<std::string> list;

    explicit Batch(const std::vector<std::string> &kinds)
    {
        ::mkdir(out.c_str(), 0777);
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const std::string path = temp.file("f" + std::to_string(i) + ".bmp");
            if (kinds[i] == "good")
                writeBmpFile(path, gradientPicture(24 + static_cast<std::int32_t>(i), 16));
            else if (kinds[i] == "large")
                writeBmpFile(path, gradientPicture(640, 480));
            else if (kinds[i] == "invalid")
                writeBytes(path, {'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            list.push_back(path);
        }
    }
    RunRecorder controls(bool che = false) const
    {
        RunRecorder recorder;
        recorder.list = list;
        recorder.folder = out;
        recorder.che = che;
        return recorder;
    }
    std::map<std::string, std::vector<std::uint8_t>> outputs() const
    {
        std::map<std::string, std::vector<std::uint8_t>> files;
        for (int i = 0; i < static_cast<int>(list.size()); ++i) {
            const std::string path = out + "/f" + std::to_string(i) + ".jpg";
            if (fileExists(path)) files[path] = readBytes(path);
        }
        return files;
    }
};

// The JPEG names that have a temporary (".kelvor-<tag>-<name>.part") in `folder`, in no order.
inline std::vector<std::string> temporariesIn(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".part") continue;
        const std::size_t tag = name.find('-', 8);
        names.push_back(name.substr(tag + 1, name.size() - tag - 1 - 5));
    }
    return names;
}

// Holds the run at its first entry while the workers go ahead, and counts their temporaries meanwhile.
inline void holdAtTheFirstEntry(RunRecorder &controls, const Batch &batch, int &temporariesAhead,
                                std::vector<std::string> *names = nullptr)
{
    controls.onFinished = [&batch, &temporariesAhead, names](int index, const FileOutcome &) {
        if (index != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const std::vector<std::string> found = temporariesIn(batch.out);
        temporariesAhead = static_cast<int>(found.size());
        if (names) *names = found;
    };
}
