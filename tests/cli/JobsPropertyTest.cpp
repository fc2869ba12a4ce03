// Property: kelvor-convert -j 3 does exactly what -j 1 does (files, messages, exit status), on random
// scenes full of aliases: links, "..", hard links, the output folder equal to or inside a source folder,
// names that collide, and sources that are JPEG names of other sources.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Every entry below the folder: a file's bytes, a link's target, or a folder.
std::map<std::string, std::string> contentsOf(const std::string &folder)
{
    std::map<std::string, std::string> entries;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string relative = std::filesystem::relative(entry.path(), folder).string();
        if (entry.is_symlink())
            entries[relative] = "link " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[relative] = "folder";
        else {
            const std::vector<std::uint8_t> bytes = readBytes(entry.path().string());
            entries[relative] = "file " + std::string(bytes.begin(), bytes.end());
        }
    }
    return entries;
}

// One random scene, made again the same way for each run.
class Scene {
public:
    Scene(unsigned draw, std::string root) : m_draw(draw), m_root(std::move(root)) {}

    // Makes the files and returns the command line.
    std::vector<std::string> make() const
    {
        std::mt19937 random(m_draw);
        const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        std::filesystem::remove_all(m_root);
        for (const char *folder : {"", "/s", "/s/x", "/s/y", "/o"})
            std::filesystem::create_directories(m_root + folder);

        const std::vector<std::string> folders = {"/s", "/s/x", "/s/y"};
        const std::vector<std::string> names = {"a.bmp", "a.bmp.bmp", "a",    "a.jpg",
                                                "b.BMP", "c.bmp",     "a.BMP"};
        std::vector<std::string> files;
        for (int i = 0, count = 3 + static_cast<int>(pick(6)); i < count; ++i) {
            const std::string path = m_root + folders[pick(folders.size())] + "/" + names[pick(names.size())];
            switch (pick(6)) {
            case 0:
                writeBytes(path, {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
                break;
            case 1:
                writeBytes(path, {});
                break;
            default:
                writeBmpFile(path, gradientPicture(2 + static_cast<std::int32_t>(pick(9)), 3));
            }
            files.push_back(path);
        }
        // Aliases of the files: symbolic and hard links beside them and in the output folders.
        for (int i = 0, count = static_cast<int>(pick(4)); i < count; ++i) {
            const std::string &target = files[pick(files.size())];
            const std::string at = m_root + (pick(2) == 0 ? "/s/l" : "/o/") + names[pick(names.size())];
            if (pick(2) == 0)
                ::symlink(target.c_str(), at.c_str());
            else
                ::link(target.c_str(), at.c_str());
        }

        const std::vector<std::string> outputs = {"/o", "/s", "/s/x"};
        std::vector<std::string> arguments = {"-o", m_root + outputs[pick(outputs.size())]};
        for (const char *option : {"-n", "--keep-going", "--delete-sources", "-r"})
            if (pick(3) == 0) arguments.push_back(option);
        for (int i = 0, count = 1 + static_cast<int>(pick(5)); i < count; ++i) {
            switch (pick(5)) {
            case 0:
                arguments.push_back(m_root + folders[pick(folders.size())]);
                break;
            case 1: // another spelling of a file
                arguments.push_back(m_root + "/s/x/..//" + names[pick(names.size())]);
                break;
            case 2: // perhaps a link, perhaps nothing
                arguments.push_back(m_root + "/s/l" + names[pick(names.size())]);
                break;
            default:
                arguments.push_back(files[pick(files.size())]);
            }
        }
        return arguments;
    }

private:
    unsigned m_draw; // the random generator starts from it, so each run makes the same scene
    std::string m_root;
};

} // namespace

TEST(KelvorConvertJobs, ThreeJobsDoExactlyWhatOneDoesWhateverAliasesTheSceneHolds)
{
    TempDir temp;
    const std::string root = temp.file("scene");
    for (unsigned draw = 1; draw <= 60; ++draw) {
        SCOPED_TRACE("scene " + std::to_string(draw));
        const Scene scene(draw, root);

        std::vector<std::string> arguments = scene.make();
        std::vector<std::string> sequential = {"-j", "1"};
        sequential.insert(sequential.end(), arguments.begin(), arguments.end());
        const ToolResult one = runTool(sequential);
        const auto afterOne = contentsOf(root);

        arguments = scene.make();
        std::vector<std::string> parallel = {"-j", "3"};
        parallel.insert(parallel.end(), arguments.begin(), arguments.end());
        const ToolResult three = runTool(parallel);
        const auto afterThree = contentsOf(root);

        std::string commandLine;
        for (const std::string &argument : arguments)
            commandLine += " " + argument;
        EXPECT_EQ(three.status, one.status) << commandLine << "\n" << one.err << three.err;
        EXPECT_EQ(beforeSummary(three.err), beforeSummary(one.err)) << commandLine;
        EXPECT_EQ(three.out, one.out);
        EXPECT_TRUE(afterThree == afterOne) << commandLine;
    }
}
