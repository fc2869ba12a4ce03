// Fuzz target: arbitrary text through the rules that take user text: the integer conversion, the naming
// rule and the drop rule, each checked against a property it must keep.
#include "conversion/OutputName.h"
#include "conversion/RunRequest.h"
#include "platform/Exceptions.h"
#include "platform/StrToInt.h"
#include "sourcelist/DropRule.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void check(bool holds)
{
    if (!holds) __builtin_trap();
}

void fuzzStrToInt(const std::string &text)
{
    std::int32_t value = 0;
    try {
        value = StrToInt(text);
    } catch (const EConvertError &e) {
        check(e.message() == "'" + text + "' is not a valid integer value");
        return;
    }
    // Whatever was accepted names a value that its plain decimal spelling gives again.
    check(StrToInt(std::to_string(value)) == value);
}

void fuzzNames(std::string_view text)
{
    // The bytes before the first NUL are the output folder, the rest the source path.
    const std::size_t nul = text.find('\0');
    const std::string_view folder = nul == std::string_view::npos ? std::string_view() : text.substr(0, nul);
    const std::string_view source = nul == std::string_view::npos ? text : text.substr(nul + 1);

    const std::string name = outputName(source);
    check(name.find('/') == std::string::npos);
    check(name.size() <= source.size());
    const RunEntry entry{std::string(source), FolderPath(std::string(folder))};
    check(entry.jpegName() == name + ".jpg");
    check(entry.jpegPath() == std::string(folder) + "/" + name + ".jpg");

    const std::string_view extension = fileExtension(source);
    check(extension.empty() || (extension.front() == '.' && extension.find('/') == std::string_view::npos));
    check(source.ends_with(extension));
    check(isDroppedBitmap(source) == (extension == ".bmp"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    fuzzStrToInt(text);
    fuzzNames(text);
    return 0;
}
