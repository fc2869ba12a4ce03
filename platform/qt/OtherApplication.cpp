// The file's type and its applications through GIO. No Qt here: GLib's headers and Qt's keywords clash.
#include "platform/qt/OtherApplication.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace {

template <class T> struct GObjectUnref {
    void operator()(T *object) const { g_object_unref(object); }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFree {
    void operator()(void *memory) const { g_free(memory); }
};
using OwnedText = std::unique_ptr<char, GFree>;

struct AppInfoList {
    GList *list;
    ~AppInfoList() { g_list_free_full(list, g_object_unref); }
};

// The content type as the file's bytes and name give it; its name alone where it cannot be read.
OwnedText contentTypeOf(GFile *file, const std::string &path)
{
    GObjectPtr<GFileInfo> info(g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (info && g_file_info_get_content_type(info.get()))
        return OwnedText(g_strdup(g_file_info_get_content_type(info.get())));
    return OwnedText(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
}

bool sameFile(const std::string &a, const std::string &b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

bool isOwn(GAppInfo *application, const OwnProgram &own)
{
    const char *id = g_app_info_get_id(application);
    if (id && own.desktopId == id) return true;
    const char *executable = g_app_info_get_executable(application);
    if (!executable || own.executable.empty()) return false;
    const OwnedText found(g_find_program_in_path(executable));
    return found && sameFile(found.get(), own.executable);
}

bool launched(GAppInfo *application, GFile *file, const OwnProgram &own)
{
    GList files{file, nullptr, nullptr};
    // One whose program is missing is passed over, as a launcher greys it out.
    return !isOwn(application, own) && g_app_info_launch(application, &files, nullptr, nullptr);
}

} // namespace

OtherApplication openWithOtherApplication(const std::string &path, const OwnProgram &own)
{
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    const OwnedText type = contentTypeOf(file.get(), path);
    if (!type) return OtherApplication::NoneFound;
    const GObjectPtr<GAppInfo> preferred(g_app_info_get_default_for_type(type.get(), FALSE));
    if (preferred && launched(preferred.get(), file.get(), own)) return OtherApplication::Started;
    // Then those that declare the type or one of its parents, as a file manager's "Open With" lists them.
    const AppInfoList applications{g_app_info_get_all_for_type(type.get())};
    for (GList *entry = applications.list; entry != nullptr; entry = entry->next) {
        auto *application = static_cast<GAppInfo *>(entry->data);
        if (preferred && g_app_info_equal(application, preferred.get())) continue;
        if (launched(application, file.get(), own)) return OtherApplication::Started;
    }
    return OtherApplication::NoneFound;
}
