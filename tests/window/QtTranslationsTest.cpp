// Qt's own texts in the platform's language: the standard button of the boxes and the folder dialog's.
#include "WindowHarness.h"

#include "platform/qt/FolderDialog.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/QtTranslations.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLocale>
#include <QPushButton>
#include <QTranslator>

namespace {

// One locale and what Qt's standard buttons must read in it; translated tells whether
// installQtTranslations should return a translator at all.
struct LanguageCase {
    const char *locale;
    bool translated;
    const char *ok;     // the plain message box's one button
    const char *cancel; // the folder dialog's
};

// Debian's qt6-translations-l10n has zh_CN, zh_TW and de; English is Qt's own, and C has none.
const LanguageCase kLanguages[] = {
    {"zh_CN", true, "确定", "取消"},  {"zh_TW", true, "確定", "取消"}, {"de_DE", true, "OK", "Abbrechen"},
    {"en_US", false, "OK", "Cancel"}, {"C", false, "OK", "Cancel"},
};

class QtTranslations : public ::testing::TestWithParam<LanguageCase> {
protected:
    // The translator is removed from the application before it is deleted, so that the application
    // holds no pointer to a freed object and the next locale starts untranslated.
    void TearDown() override
    {
        if (translator) QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QTranslator *translator = nullptr;
    ModalAnswers modals;
};

} // namespace

TEST_P(QtTranslations, SpeakTheLocalesLanguageInTheBoxAndTheFolderDialog)
{
    const LanguageCase language = GetParam();
    // The returned translator is kept for TearDown; nullptr means no translation was installed.
    translator = installQtTranslations(QLocale(QString::fromLatin1(language.locale)));
    EXPECT_EQ(translator != nullptr, language.translated);

    SeenBox seen;
    modals.expectBox(seen);
    showPlainMessage("转换完毕...列表将自动清空");
    EXPECT_EQ(seen.buttons, QStringList{QString::fromUtf8(language.ok)});
    // Only Qt's own button is translated; the program's message stays as written.
    EXPECT_EQ(seen.text, QStringLiteral("转换完毕...列表将自动清空")) << "the program's own text stays";

    QString cancel;
    modals.expect([&cancel](QWidget &modal) {
        auto *dialog = qobject_cast<QFileDialog *>(&modal);
        ASSERT_NE(dialog, nullptr);
        // The dialog's title is the program's own and is the same in every locale.
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("请选择目录"));
        const auto *buttons = dialog->findChild<QDialogButtonBox *>();
        ASSERT_NE(buttons, nullptr);
        // The button text may carry an & mnemonic marker, which is stripped before the comparison.
        cancel = buttons->button(QDialogButtonBox::Cancel)->text();
        // Rejecting makes chooseFolder return an empty string.
        dialog->reject();
    });
    EXPECT_TRUE(chooseFolder(nullptr).isEmpty());
    EXPECT_EQ(cancel.remove(QLatin1Char('&')), QString::fromUtf8(language.cancel));
    EXPECT_EQ(modals.pending(), 0);
}

INSTANTIATE_TEST_SUITE_P(Locales, QtTranslations, ::testing::ValuesIn(kLanguages),
                         [](const auto &language) { return std::string(language.param.locale); });
