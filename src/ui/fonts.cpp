#include "ui/fonts.h"

#include "model/messages.h"
#include "model/utils.h"
#include "ui/controls/interface_font.h"

#include <QFile>
#include <QFontDatabase>

#include <fontconfig/fontconfig.h>

namespace qv::ui {

namespace {
const QString kTextFamily = QStringLiteral("Noto Sans CJK SC");
const QString kJapaneseFamily = QStringLiteral("Noto Sans CJK JP");
const QString kCjkRegular = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
const QString kCjkBold = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc");
const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");
const QString kRoboto = QStringLiteral("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-");
} // namespace

const std::vector<FontFile> &packagedFonts()
{
    static const std::vector<FontFile> fonts{
        // One collection file holds both faces the interface's languages use.
        {kTextFamily, kCjkRegular},
        {kTextFamily, kCjkBold},
        {kJapaneseFamily, kCjkRegular},
        {kJapaneseFamily, kCjkBold},
        {kEmojiFamily, QStringLiteral("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf")},
        // The Latin face, in the weights the interface uses.
        {QStringLiteral("Roboto"), kRoboto + QStringLiteral("Regular.ttf")},
        {QStringLiteral("Roboto"), kRoboto + QStringLiteral("Medium.ttf")},
        {QStringLiteral("Roboto"), kRoboto + QStringLiteral("Bold.ttf")},
        {QStringLiteral("Material Icons"),
         QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf")},
        // The code editor's face; without it the editor takes the system's fixed-pitch one.
        {QStringLiteral("JetBrains Mono"), QStringLiteral("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf")},
    };
    return fonts;
}

void skipWebFontCopies()
{
    // The system's configuration with one rule more, made current before
    // the toolkit asks fontconfig for the first time (it then keeps it).
    FcConfig *config = FcInitLoadConfig();
    if (!config)
        return;
    static const char rule[] = "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">"
                               "<fontconfig><selectfont><rejectfont>"
                               "<glob>*.woff</glob><glob>*.woff2</glob>"
                               "</rejectfont></selectfont></fontconfig>";
    if (FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8 *>(rule), FcFalse)
        && FcConfigBuildFonts(config))
        FcConfigSetCurrent(config); // takes its own reference
    FcConfigDestroy(config);
}

QStringList loadFonts()
{
    static QStringList missing;
    static bool done = false;
    if (done) {
        // An interface loaded again (a test's second shell) after the
        // language changed starts in the faces of the language loaded now.
        applyInterfaceFont(Messages::currentLanguage());
        return missing;
    }
    done = true;
    const QStringList known = QFontDatabase::families();
    QStringList added;
    for (const FontFile &font : packagedFonts()) {
        if (known.contains(font.family) || missing.contains(font.family))
            continue;
        // Not through fontconfig (a desktop without the package in its
        // font path): the file itself, when it is there, once.
        if (added.contains(font.path))
            continue;
        if (QFile::exists(font.path) && QFontDatabase::addApplicationFont(font.path) >= 0) {
            added << font.path;
            continue;
        }
        if (!QFontDatabase::families().contains(font.family)) {
            missing << font.family;
            AppLogger::instance().log(QStringLiteral("font not found: ") + font.family + QStringLiteral(" (") +
                                          font.path + u')',
                                      LogLevel::warning);
        }
    }
    // The language is loaded before the interface; a later switch changes
    // the face again.
    applyInterfaceFont(Messages::currentLanguage());
    return missing;
}

} // namespace qv::ui
