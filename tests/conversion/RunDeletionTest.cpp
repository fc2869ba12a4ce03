// Deleting the sources after a completed run: only when the JPEGs are on the disk, never a picture whose
// JPEG another source overwrote.
#include "conversion/ConversionRun.h"
#include "conversion/NameNumbers.h"
#include "conversion/SourceDeletion.h"

#include "tests/conversion/RunRecorder.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// The result of mkdir is not checked, so the path comes back whether the folder was made or
// already there.
std::string makeFolder(const TempDir &temp, const std::string &name)
{
    const std::string path = temp.file(name);
    ::mkdir(path.c_str(), 0777);
    return path;
}

// Returning the path lets a test build its list inline while writing each bitmap.
std::string writeSource(const std::string &path, const Picture &picture)
{
    writeBmpFile(path, picture);
    return path;
}

} // namespace

TEST(DeleteSourceFiles, DeletesTheSourcesOnlyOnceTheCompletionMessageIsClosed)
{
    TempDir temp;
    const std::string out = makeFolder(temp, "out");
    RunRecorder controls;
    controls.folder = out;
    controls.che = true;
    controls.list = {writeSource(temp.file("a.bmp"), gradientPicture(8, 8)),
                     writeSource(temp.file("b.bmp"), gradientPicture(9, 7))};
    // The sources are copied here because a completed run empties controls.list, as the later
    // tests expect. The completion callback also checks that the list still holds both entries
    // while the message is up.
    const std::vector<std::string> sources = controls.list;
    bool allThereAtMessage = false;
    controls.onCompleted = [&] {
        allThereAtMessage = fileExists(sources[0]) && fileExists(sources[1]) && controls.list.size() == 2;
    };

    runConversion(controls);

    EXPECT_TRUE(allThereAtMessage);
    EXPECT_FALSE(fileExists(sources[0]));
    EXPECT_FALSE(fileExists(sources[1]));
    EXPECT_TRUE(fileExists(out + "/a.jpg"));
    EXPECT_TRUE(fileExists(out + "/b.jpg"));
    // Opening the output folder is the last recorded call, so it comes after the deletion.
    EXPECT_EQ(controls.calls.back(), "open " + out);
}

TEST(DeleteSourceFiles, TreatsAPathListedTwiceAsOneSourceThatOwnsItsJpeg)
{
    TempDir temp;
    const std::string out = makeFolder(temp, "out");
    const Picture picture = gradientPicture(8, 8);
    const std::string source = writeSource(temp.file("a.bmp"), picture);
    RunRecorder controls;
    controls.folder = out;
    controls.che = true;
    controls.list = {source, source};

    runConversion(controls);

    EXPECT_EQ(controls.calls.size(), 6u); // max, two advances, message, empty, open: no further message
    // The bar reaches position 2 while only one file counts as written, because both entries name
    // the same source and the same JPEG.
    EXPECT_EQ(controls.calls[2], "position 2 (1 written)");
    EXPECT_FALSE(fileExists(source));
    // The JPEG matches cjpeg's output for the picture at quality 100.
    EXPECT_EQ(readBytes(out + "/a.jpg"), cjpegOfPicture(picture, 100));
}

// When two different sources write one JPEG name, only the source whose picture the JPEG shows at
// the end is deleted. In the third case the first file is listed again last, so a.jpg shows
// picture 0: both entries for one/a.bmp are deleted and two/a.bmp is kept.
TEST(DeleteSourceFiles, KeepsASourceWhoseJpegALaterDifferentSourceOverwrote)
{
    struct Case {
        const char *what;
        std::vector<std::string> names; // sources, relative to the temporary folder
        std::vector<bool> deleted;
        const char *jpeg;        // the one JPEG all entries write
        std::size_t ownerOfJpeg; // whose picture it shows
    };
    const Case cases[] = {
        {"the same name in two folders", {"one/a.bmp", "two/a.bmp"}, {false, true}, "a.jpg", 1},
        {"x.bmp beside x.bmp.bmp", {"one/x.bmp", "one/x.bmp.bmp"}, {false, true}, "x.jpg", 1},
        {"the first source again behind the second",
         {"one/a.bmp", "two/a.bmp", "one/a.bmp"},
         {true, false, true},
         "a.jpg",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        makeFolder(temp, "one");
        makeFolder(temp, "two");
        const std::string out = makeFolder(temp, "out");
        RunRecorder controls;
        controls.folder = out;
        controls.che = true;
        std::vector<Picture> pictures;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            pictures.push_back(gradientPicture(8 + static_cast<std::int32_t>(i), 8));
            const std::string path = temp.file(c.names[i]);
            // A path already written is not written again, so in the third case pictures[2] never
            // reaches the disk. Its entry reads pictures[0]'s file, which is why the JPEG's owner
            // is 0.
            if (!fileExists(path)) writeSource(path, pictures.back());
            controls.list.push_back(path);
        }
        const std::vector<std::string> sources = controls.list;

        runConversion(controls);

        for (std::size_t i = 0; i < sources.size(); ++i)
            EXPECT_EQ(!fileExists(sources[i]), c.deleted[i]) << sources[i];
        EXPECT_EQ(readBytes(out + "/" + c.jpeg), cjpegOfPicture(pictures[c.ownerOfJpeg], 100));
    }
}

// The summary still ends Completed and the JPEG sits in the moved folder, but the source stays
// because the flush could not reach the output folder.
TEST(DeleteSourceFiles, DeletesNothingWhenTheJpegsCannotBeFlushedToTheDisk)
{
    TempDir temp;
    const std::string out = makeFolder(temp, "out");
    RunRecorder controls;
    controls.folder = out;
    controls.che = true;
    controls.list = {writeSource(temp.file("a.bmp"), gradientPicture(8, 8))};
    const std::string source = controls.list[0];
    // While the completion message is up the output folder goes away, so it cannot be flushed.
    controls.onCompleted = [&] { std::rename(out.c_str(), temp.file("moved").c_str()); };

    const RunSummary summary = runConversion(controls);

    EXPECT_EQ(summary.end, RunSummary::End::Completed);
    EXPECT_TRUE(fileExists(source));
    EXPECT_TRUE(fileExists(temp.file("moved/a.jpg")));
    // The list is emptied even though no source was deleted.
    EXPECT_TRUE(controls.list.empty());
}

// `che` is left at its default here, so the run converts but deletes nothing, yet still empties
// its list.
TEST(DeleteSourceFiles, DeletesNothingWhenCheIsNotTicked)
{
    TempDir temp;
    const std::string out = makeFolder(temp, "out");
    RunRecorder controls;
    controls.folder = out;
    controls.list = {writeSource(temp.file("a.bmp"), gradientPicture(8, 8))};

    runConversion(controls);

    EXPECT_TRUE(fileExists(temp.file("a.bmp")));
    EXPECT_TRUE(controls.list.empty());
}

namespace {

using Action = DeletionDecision::Action;

// A source entry, the state it was read in, the JPEG entry it wrote and the JPEG's identity.
struct DecisionEntry {
    const char *source;
    int readAs; // inode of the file read; 0: not written (skipped)
    const char *output;
    int written; // inode of the JPEG written
    // `complete` set to false stands for pixel data that ended early.
    bool complete = true;
};

// `reason` and `overwrittenBy` are compared only for Keep; `overwrittenBy` is the index of the
// later entry whose JPEG replaced this entry's JPEG.
struct ExpectedDecision {
    Action action;
    KeptReason reason = KeptReason::ChangedSinceRead;
    int overwrittenBy = -1;
};

struct DecisionCase {
    const char *what;
    std::vector<DecisionEntry> entries;
    // A source missing from this map counts as gone; a JPEG missing from `outputsNow` counts as
    // gone too.
    std::map<std::string, int> sourcesNow; // source -> inode now (missing: gone)
    std::map<std::string, int> outputsNow; // JPEG -> inode now
    std::vector<ExpectedDecision> expected;
};

// size: table
std::vector<DecisionCase> decisionCases()
{
    const ExpectedDecision deleted{Action::Delete};
    const ExpectedDecision none{Action::None};
    // In "the same source twice", JPEG X now has identity 12, not the first entry's 11, yet entry
    // 0 is deleted because a later entry of the same source wrote it, and entry 1 gets None. A
    // skipped entry gets None even though its JPEG's identity changed. Two names of one inode,
    // each with its own JPEG, are both deleted.
    return {
        {"distinct JPEGs",
         {{"a", 1, "A", 11}, {"b", 2, "B", 12}},
         {{"a", 1}, {"b", 2}},
         {{"A", 11}, {"B", 12}},
         {deleted, deleted}},
        {"a later source overwrote the first JPEG",
         {{"a", 1, "X", 11}, {"b", 2, "X", 12}},
         {{"a", 1}, {"b", 2}},
         {{"X", 12}},
         {{Action::Keep, KeptReason::Overwritten, 1}, deleted}},
        {"the same source twice",
         {{"a", 1, "X", 11}, {"a", 1, "X", 12}},
         {{"a", 1}},
         {{"X", 12}},
         {deleted, none}},
        {"the first source wrote last",
         {{"a", 1, "X", 11}, {"b", 2, "X", 12}, {"a", 1, "X", 13}},
         {{"a", 1}, {"b", 2}},
         {{"X", 13}},
         {deleted, {Action::Keep, KeptReason::Overwritten, 2}, none}},
        {"two names of one file, each with its JPEG",
         {{"a", 1, "A", 11}, {"b", 1, "B", 12}},
         {{"a", 1}, {"b", 1}},
         {{"A", 11}, {"B", 12}},
         {deleted, deleted}},
        {"a skipped entry",
         {{"a", 0, "A", 0}, {"b", 2, "B", 12}},
         {{"a", 1}, {"b", 2}},
         {{"A", 9}, {"B", 12}},
         {none, deleted}},
        {"pixel data that ended early",
         {{"a", 1, "A", 11, false}},
         {{"a", 1}},
         {{"A", 11}},
         {{Action::Keep, KeptReason::PixelDataEndedEarly}}},
        {"a source replaced since it was read",
         {{"a", 1, "A", 11}},
         {{"a", 5}},
         {{"A", 11}},
         {{Action::Keep, KeptReason::ChangedSinceRead}}},
        {"a source gone since it was read is neither deleted nor kept",
         {{"a", 1, "A", 11}},
         {},
         {{"A", 11}},
         {{Action::Gone}}},
        {"a JPEG removed by someone else",
         {{"a", 1, "A", 11}},
         {{"a", 1}},
         {},
         {{Action::Keep, KeptReason::JpegGone}}},
        {"a JPEG replaced by someone else",
         {{"a", 1, "A", 11}},
         {{"a", 1}},
         {{"A", 99}},
         {{Action::Keep, KeptReason::JpegGone}}},
        {"nothing written", {}, {}, {}, {}},
    };
}

// Every identity made here shares all fields but the inode, so two of them differ exactly when
// their inodes do.
FileIdentity identityOf(int inode)
{
    return FileIdentity{1, static_cast<ino_t>(inode), 10, {}};
}

// The table's names, numbered as the run numbers its names in folders.
class EntryNames {
public:
    // NameNumbers::add gives an equal name its earlier id. A new name is recorded only when its id
    // equals the count of names held, so this relies on add handing out new ids in sequence from
    // 0.
    NameNumbers::Id numberOf(const std::string &name)
    {
        const NameNumbers::Id id = m_numbers.add({false, 0, 0, "/", name});
        if (id == m_names.size()) m_names.push_back(name);
        return id;
    }
    // `at` throws for a number this object never handed out.
    const std::string &nameOf(NameNumbers::Id id) const { return m_names.at(id); }

private:
    NameNumbers m_numbers;
    std::vector<std::string> m_names;
};

// The records of `entries`, whose run entries `runEntries` holds for them.
std::vector<EntryRecord> recordsOf(const std::vector<DecisionEntry> &entries, EntryNames &names,
                                   std::vector<RunEntry> &runEntries)
{
    std::vector<EntryRecord> records;
    // Each record keeps a pointer to its run entry. Reserving first keeps emplace_back from
    // reallocating, which would leave earlier `r.entry` pointers dangling.
    runEntries.reserve(entries.size());
    for (const DecisionEntry &e : entries) {
        EntryRecord r;
        r.entry = &runEntries.emplace_back(e.source, FolderPath("out"));
        r.sourceNumber = names.numberOf(e.source);
        // An inode of 0 marks a skipped entry; its `readAs` identity is still built from inode 0.
        r.written = e.readAs != 0;
        r.readAs = identityOf(e.readAs);
        r.complete = e.complete;
        // A null output is numbered as the empty name.
        r.outputNumber = names.numberOf(e.output ? e.output : "");
        r.writtenAs = identityOf(e.written);
        records.push_back(r);
    }
    return records;
}

// The identity a file has now, by its name in a table of name -> inode; none when it is gone.
std::optional<FileIdentity> identityNow(const std::map<std::string, int> &files, const std::string &name)
{
    const auto it = files.find(name);
    return it == files.end() ? std::nullopt : std::optional<FileIdentity>(identityOf(it->second));
}

} // namespace

TEST(DecideDeletions, DeletesASourceOnlyWhileAJpegAtItsNameHoldsItsPictureAsItIsNow)
{
    for (const DecisionCase &c : decisionCases()) {
        SCOPED_TRACE(c.what);
        EntryNames names;
        std::vector<RunEntry> runEntries;
        // decideDeletions takes the records and two lookups: one gives a source's current identity
        // by its path, the other gives a JPEG's current identity by the name behind its output
        // number.
        const std::vector<DeletionDecision> decisions = decideDeletions(
            recordsOf(c.entries, names, runEntries),
            [&](const EntryRecord &r) { return identityNow(c.sourcesNow, std::string(r.entry->source())); },
            [&](const EntryRecord &r) { return identityNow(c.outputsNow, names.nameOf(r.outputNumber)); });
        ASSERT_EQ(decisions.size(), c.expected.size());
        for (std::size_t i = 0; i < decisions.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(decisions[i].action, c.expected[i].action);
            // Only a Keep carries a reason and an overwriter worth comparing.
            if (c.expected[i].action != Action::Keep) continue;
            EXPECT_EQ(decisions[i].reason, c.expected[i].reason);
            EXPECT_EQ(decisions[i].overwrittenBy, c.expected[i].overwrittenBy);
        }
    }
}

TEST(DeleteSourceFiles, LooksAtEachSourceAgainJustBeforeItGoes)
{
    // The decisions are taken for every source at once; a source rewritten after that, while earlier ones
    // are being deleted, must stay.
    TempDir temp;
    const std::string out = makeFolder(temp, "out");
    RunRecorder controls;
    controls.folder = out;
    controls.che = true;
    for (const char *name : {"a.bmp", "b.bmp", "c.bmp"})
        controls.list.push_back(writeSource(temp.file(name), gradientPicture(8, 8)));
    const std::vector<std::string> sources = controls.list;
    const Picture newer = gradientPicture(12, 10);
    // Source 1 is rewritten after all the decisions are taken but before it is deleted. The run
    // has to look again, so it keeps entry 1 as ChangedSinceRead while deleting entries 0 and 2.
    controls.onDeleted = [&](int index) {
        if (index == 0) writeSource(sources[1], newer);
    };

    runConversion(controls);

    EXPECT_EQ(controls.deleted, (std::vector<int>{0, 2}));
    ASSERT_EQ(controls.kept.size(), 1u);
    EXPECT_EQ(controls.kept[0], std::make_pair(1, KeptReason::ChangedSinceRead));
    EXPECT_EQ(readBytes(sources[1]), bmpBytes(newer));
}
