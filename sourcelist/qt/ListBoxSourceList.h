// The source list over the list box ListBox1: each entry keeps its path's bytes and shows the decoded text.
#pragma once

#include "sourcelist/SourceList.h"

class ListBox;

class ListBoxSourceList final : public SourceList {
public:
    explicit ListBoxSourceList(ListBox &list) : m_list(list) {}

    int count() const override;
    void append(const std::string &path) override;
    int selectedIndex() const override;
    void removeSelected() override;
    void clear() override;

protected:
    std::string entryAt(int index) const override;

private:
    ListBox &m_list;
};
