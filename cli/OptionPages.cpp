// Renders the option table as roff for the manual page and as bash for the completion.
#include "cli/OptionPages.h"

#include "cli/OptionTable.h"

#include <stdexcept>
#include <string_view>

namespace {

// The two marker lines: withCompletionOptions looks for each with a newline before it, so each
// must stand on a line of its own below at least one other line. completionOptionLines writes both
// again, so the script keeps them after every regeneration.
constexpr std::string_view kCompletionBegins =
    "    # Made from the option table (cli/OptionTable.cpp) by kelvor-option-pages; edit the table.\n";
constexpr std::string_view kCompletionEnds = "    # The end of what the option table makes.\n";

// roff reads "-" as a hyphen; an option's minus is "\-".
std::string roff(std::string_view text)
{
    // Each '-' becomes the two characters \- and every other character is copied as it is, so
    // --no-clobber becomes \-\-no\-clobber.
    std::string escaped;
    for (const char c : text)
        escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    return escaped;
}

// The .TP line of names: bold names, the value's name in italics.
std::string manualNames(const OptionRow &row)
{
    // Without a short name this gives .B \-\-verbose, or .BI \-\-files\-from= FILE, where .BI sets
    // the name and its '=' in bold and FILE in italics. With one it gives .BR \-j ", " \-\-jobs
    // =\fIN\fR, where .BR alternates bold and roman arguments without spaces between them and
    // \fI...\fR sets the value in italics.
    const std::string longName = roff("--" + std::string(row.longName));
    const std::string value(row.valueName);
    if (row.shortName == 0) return value.empty() ? ".B " + longName : ".BI " + longName + "= " + value;
    const std::string names = ".BR \\-" + std::string(1, row.shortName) + " \", \" " + longName;
    return value.empty() ? names : names + " =\\fI" + value + "\\fR";
}

// The names as a bash case pattern: -j|--jobs, or just --log for a long-only option.
std::string spelledNames(const OptionRow &row)
{
    const std::string longName = "--" + std::string(row.longName);
    return row.shortName == 0 ? longName : "-" + std::string(1, row.shortName) + "|" + longName;
}

// The value's kind as the completion's case reads it.
std::string completionValue(const OptionRow &row)
{
    // Only rows that take a value reach this from completionOptionLines; None, and any value
    // outside the enum, give an empty string.
    switch (row.kind) {
    case ValueKind::Number:
        return "takes=number";
    case ValueKind::File:
        return "takes=file";
    case ValueKind::Folder:
        return "takes=folder";
    case ValueKind::Choice:
        return "takes=choice choices='" + std::string(row.choices) + "'";
    case ValueKind::None:
        break;
    }
    return {};
}

// Every name for compgen -W, wrapped to the file's width.
std::string completionWords()
{
    // Every name goes on one single-quoted line, each short name before its long one. A name that
    // would take the line past 108 characters (the +1 is its blank) starts a new line indented by
    // eight spaces. The first line's length includes the "local options='" prefix. bash keeps the
    // newlines inside the quotes, and compgen -W splits on them as it does on blanks under the
    // default IFS.
    std::string text = "    local options='";
    std::size_t lineStart = 0;
    bool first = true;
    for (const OptionGroup &group : optionGroups()) {
        for (const OptionRow &row : group.rows) {
            std::string names = "--" + std::string(row.longName);
            if (row.shortName) names = "-" + std::string(1, row.shortName) + " " + names;
            if (text.size() - lineStart + names.size() + 1 > 108) {
                text += "\n";
                lineStart = text.size();
                text += "        ";
            } else if (!first) {
                text += " ";
            }
            text += names;
            first = false;
        }
    }
    return text + "'\n";
}

// `text` with the lines after the line end at `before` and up to the one at `after` made again.
std::string replacedBetween(const std::string &text, std::size_t before, std::size_t after,
                            const std::string &part)
{
    if (before == std::string::npos || after == std::string::npos)
        throw std::runtime_error("the part that the option table makes is not found");
    // before is the newline that ends the line above the part; before + 1 keeps it. after is the
    // newline that ends the part's last line; after + 1 drops it, so `part` must end with its own
    // newline.
    return text.substr(0, before + 1) + part + text.substr(after + 1);
}

} // namespace

std::string manualOptionsSection()
{
    std::string section = ".SH OPTIONS\n";
    for (const OptionGroup &group : optionGroups()) {
        section += group.manualIntro;
        for (const OptionRow &row : group.rows)
            section += ".TP\n" + manualNames(row) + "\n" + std::string(row.manual);
    }
    return section;
}

std::string completionOptionLines()
{
    std::string lines = std::string(kCompletionBegins) + completionWords();
    lines += "    local takes= choices=\n    case $prev in\n";
    for (const OptionGroup &group : optionGroups())
        for (const OptionRow &row : group.rows)
            if (row.kind != ValueKind::None)
                lines += "        " + spelledNames(row) + ") " + completionValue(row) + ";;\n";
    return lines + "    esac\n" + std::string(kCompletionEnds);
}

std::string withManualOptions(const std::string &page)
{
    // The section runs from the newline before .SH OPTIONS up to the newline before the next .SH,
    // and that next heading is kept. When no .SH follows, after stays npos and replacedBetween
    // throws. A .SS heading never matches "\n.SH ".
    const std::size_t before = page.find("\n.SH OPTIONS\n");
    const std::size_t after = before == std::string::npos ? before : page.find("\n.SH ", before + 1);
    return replacedBetween(page, before, after, manualOptionsSection());
}

std::string withCompletionOptions(const std::string &script)
{
    const std::size_t before = script.find("\n" + std::string(kCompletionBegins));
    std::size_t after = script.find("\n" + std::string(kCompletionEnds));
    // find gives the newline before the end marker. Adding the marker's size moves it onto the
    // marker's own closing newline, which is the position replacedBetween expects.
    if (after != std::string::npos) after += kCompletionEnds.size();
    return replacedBetween(script, before, after, completionOptionLines());
}
