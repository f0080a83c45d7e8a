#include "ui/fonts.h"

#include "model/utils.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

namespace qv::ui {

namespace {
const QString kTextFamily = QStringLiteral("Noto Sans CJK SC");
const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");
} // namespace

const std::vector<FontFile> &packagedFonts()
{
    static const std::vector<FontFile> fonts{
        {kTextFamily, QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")},
        {kTextFamily, QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc")},
        {kEmojiFamily, QStringLiteral("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf")},
        {QStringLiteral("Material Icons"),
         QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf")},
        // The code editor's face; without it the editor takes the system's fixed-pitch one.
        {QStringLiteral("JetBrains Mono"), QStringLiteral("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf")},
    };
    return fonts;
}

QStringList loadFonts()
{
    static QStringList missing;
    static bool done = false;
    if (done)
        return missing;
    done = true;
    const QStringList known = QFontDatabase::families();
    for (const FontFile &font : packagedFonts()) {
        if (known.contains(font.family) || missing.contains(font.family))
            continue;
        // Not through fontconfig (a desktop without the package in its
        // font path): the file itself, when it is there.
        if (QFile::exists(font.path) && QFontDatabase::addApplicationFont(font.path) >= 0)
            continue;
        if (!QFontDatabase::families().contains(font.family)) {
            missing << font.family;
            AppLogger::instance().log(QStringLiteral("font not found: ") + font.family + QStringLiteral(" (") +
                                          font.path + u')',
                                      LogLevel::warning);
        }
    }
    if (!missing.contains(kTextFamily)) {
        QFont font = QGuiApplication::font();
        font.setFamilies({kTextFamily, kEmojiFamily});
        QGuiApplication::setFont(font);
    }
    return missing;
}

} // namespace qv::ui
