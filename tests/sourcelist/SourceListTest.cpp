// The source list's operations on the in-memory list.
#include "sourcelist/SourceList.h"

#include <gtest/gtest.h>

namespace {

// Appends each path in the given order, duplicates included, so every test starts from a known
// order with nothing selected.
VectorSourceList listOf(std::initializer_list<const char *> paths)
{
    VectorSourceList list;
    for (const char *path : paths)
        list.append(path);
    return list;
}

// Returns the message of the EStringListError that at() throws for index, or "no exception" when
// at() returns; only that exception type is caught, so any other one escapes and fails the test.
std::string boundsMessage(const SourceList &list, int index)
{
    try {
        list.at(index);
    } catch (const EStringListError &e) {
        return e.message();
    }
    return "no exception";
}

} // namespace

TEST(SourceList, KeepsTheAppendOrderAndDuplicates)
{
    const VectorSourceList list = listOf({"/b.bmp", "/a.bmp", "/b.bmp"});
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.at(0), "/b.bmp");
    EXPECT_EQ(list.at(1), "/a.bmp");
    EXPECT_EQ(list.at(2), "/b.bmp");
}

TEST(SourceList, RefusesEveryPositionOutsideTheEntriesWithItsIndexInTheMessage)
{
    const VectorSourceList list = listOf({"/a.bmp", "/b.bmp"});
    EXPECT_EQ(boundsMessage(list, -1), "List index out of bounds (-1)");
    EXPECT_EQ(boundsMessage(list, 2), "List index out of bounds (2)");
    // The message gives the index as its signed decimal value, even at the smallest int.
    EXPECT_EQ(boundsMessage(list, std::numeric_limits<int>::min()), "List index out of bounds (-2147483648)");
    // An empty list refuses index 0 too.
    EXPECT_EQ(boundsMessage(VectorSourceList(), 0), "List index out of bounds (0)");
    EXPECT_EQ(boundsMessage(list, 1), "no exception");
}

TEST(SourceList, RemovingTheSelectedEntryMovesTheRestUpAndClearsTheSelection)
{
    VectorSourceList list = listOf({"/a.bmp", "/b.bmp", "/c.bmp"});
    // With entry 1 selected, removal drops "/b.bmp" and "/c.bmp" moves up to index 1.
    list.select(1);
    list.removeSelected();
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"/a.bmp", "/c.bmp"}));
    EXPECT_EQ(list.selectedIndex(), -1);

    // With nothing selected, or a selection past the end, nothing happens.
    list.removeSelected();
    list.select(5);
    list.removeSelected();
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"/a.bmp", "/c.bmp"}));
}

TEST(SourceList, ClearRemovesEveryEntryAndTheSelection)
{
    VectorSourceList list = listOf({"/a.bmp", "/b.bmp"});
    list.select(0);
    list.clear();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.selectedIndex(), -1);
    // After a clear, the next append lands at index 0 again.
    list.append("/c.bmp");
    EXPECT_EQ(list.at(0), "/c.bmp");
}
