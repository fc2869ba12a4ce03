// The batch command's options, one row each: the parser, --help, the manual page's OPTIONS section and
// the bash completion's words are all made from these rows.
#pragma once

#include "cli/Options.h"

#include <span>
#include <string>
#include <string_view>

// What an option's value is, for the completion; None for an option that takes no value.
enum class ValueKind { None, Number, File, Folder, Choice };

struct OptionRow {
    char shortName = 0; // 0: long only
    std::string_view longName;
    std::string_view valueName = {}; // as --help and the manual page show it: OUTDIR, N, FILE; empty for none
    ValueKind kind = ValueKind::None;
    std::string_view choices = {}; // for a Choice: the words the completion offers, separated by blanks
    // --help's text, broken into lines as it is printed beside the names.
    std::string_view help;
    // The manual page's paragraph in roff, after its .TP line of names, which is made from the names.
    std::string_view manual;
    // Applies the value ("" for an option without one); throws a UsageError for a value it refuses.
    void (*set)(Options &options, const std::string &value);
};

// Options shown together, under an introduction of their own.
struct OptionGroup {
    std::string_view helpIntro;   // the lines --help prints before the group's rows; empty for none
    std::string_view manualIntro; // the manual page's roff before the group's rows (an .SS heading)
    std::span<const OptionRow> rows;
};

// The groups in the order --help and the manual page show them.
std::span<const OptionGroup> optionGroups();

OptionGroup runOptionGroup();
OptionGroup outputOptionGroup();
