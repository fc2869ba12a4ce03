// The window's command line, split before QApplication sees it.
#include "window/Arguments.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The options of QGuiApplication and QApplication that take their value from the next argument. Each may
// also be written with two dashes or as -option=value, which needs no next argument.
constexpr std::array<std::string_view, 15> kQtOptionsWithValue = {"platform",
                                                                  "platformpluginpath",
                                                                  "platformtheme",
                                                                  "plugin",
                                                                  "qwindowgeometry",
                                                                  "geometry",
                                                                  "qwindowicon",
                                                                  "icon",
                                                                  "qwindowtitle",
                                                                  "title",
                                                                  "session",
                                                                  "display",
                                                                  "name",
                                                                  "style",
                                                                  "stylesheet"};

// Strips one or two dashes, so "-style" and "--style" both match; "-style=fusion" matches nothing,
// as its value is already attached.
bool takesNextArgument(std::string_view option)
{
    option.remove_prefix(option.starts_with("--") ? 2 : 1);
    return std::find(kQtOptionsWithValue.begin(), kQtOptionsWithValue.end(), option) !=
           kQtOptionsWithValue.end();
}

// Only a leading dash counts, so "-" and plain names are paths.
bool isOption(const std::string &argument)
{
    // "-" alone is a name, as it is to most tools.
    return argument.size() > 1 && argument[0] == '-';
}

} // namespace

// The first argument, the program name, always goes to Qt; options are read until the first
// non-option, and the rest are paths. For {"kelvor", "-style", "fusion", "a.bmp", "-x"} Qt gets
// the first three and paths get "a.bmp" and "-x".
WindowArguments splitArguments(const std::vector<std::string> &arguments)
{
    WindowArguments split;
    // An empty list returns with no Qt arguments, no paths and the default action.
    if (arguments.empty()) return split;
    split.qt.push_back(arguments.front());
    std::size_t i = 1;
    for (; i < arguments.size() && isOption(arguments[i]); ++i) {
        const std::string &option = arguments[i];
        // "--" itself reaches neither list; everything after it is a path, even if it starts with
        // a dash.
        if (option == "--") {
            ++i;
            break;
        }
        // Help and version return at once; arguments after them are ignored and paths stays empty.
        if (option == "--help" || option == "-h") {
            split.action = WindowArguments::Action::Help;
            return split;
        }
        if (option == "--version") {
            split.action = WindowArguments::Action::Version;
            return split;
        }
        // Every other option goes to Qt as written, whether or not Qt knows it.
        split.qt.push_back(option);
        // The next argument is taken as the value even if it starts with a dash; a value-taking
        // option at the end goes to Qt alone.
        if (takesNextArgument(option) && i + 1 < arguments.size()) split.qt.push_back(arguments[++i]);
    }
    // i now indexes the first path, or equals the size when there are none.
    split.paths.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    return split;
}

std::string windowHelpText()
{
    return R"(Usage: kelvor [QT-OPTION]... [--] [FILE | FOLDER]...
Opens the window of Kelvor BMP to JPEG, which converts Windows bitmap files (BMP)
into baseline JPEG files, with the bitmaps among the FILEs listed and the bitmaps
directly inside each FOLDER, as a file manager's "Open With" hands them over.

  -h, --help     print this help and exit
      --version  print the version and exit
  --             end the options: every argument after it is a FILE or FOLDER

Options come before the first FILE or FOLDER; the first argument that is no option
ends them. Every option but the above is Qt's (-platform NAME, -style NAME, -reverse).
The batch command is kelvor-convert; see kelvor-convert --help.
)";
}
