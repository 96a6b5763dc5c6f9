// Loads one emoticon theme through KEmoticons, the way KDE programs do, and
// prints what the framework sees, for the installer's tests:
//   theme <TAB> <theme name> <TAB> <number of emoticons>
//   smiley <TAB> <image file name> <TAB> <shortcut> <TAB> <image that shortcut turns into, or ->
// one smiley line per shortcut, sorted. The theme is looked up by folder name
// in the emoticons folders of $XDG_DATA_HOME and $XDG_DATA_DIRS.
// Usage: kemoticons_probe <theme folder name>
#include <KEmoticons>
#include <KEmoticonsTheme>

#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kemoticons_probe <theme>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString name = QString::fromLocal8Bit(argv[1]);
    KEmoticons emoticons;
    const KEmoticonsTheme theme = emoticons.theme(name);
    if (theme.isNull()) {
        std::printf("theme\t-\t0\n");
        return 0;
    }
    const QHash<QString, QStringList> map = theme.emoticonsMap();
    std::printf("theme\t%s\t%d\n", theme.themeName().toUtf8().constData(), int(map.size()));
    QStringList lines;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString image = QFileInfo(it.key()).fileName();
        for (const QString& code : it.value()) {
            // What a message holding only this shortcut turns into.
            QString shown = QStringLiteral("-");
            const QList<KEmoticonsTheme::Token> tokens = theme.tokenize(code, KEmoticonsTheme::RelaxedParse);
            if (tokens.size() == 1 && tokens[0].type == KEmoticonsTheme::Image)
                shown = QFileInfo(tokens[0].picPath).fileName();
            lines << QStringLiteral("smiley\t%1\t%2\t%3").arg(image, code, shown);
        }
    }
    lines.sort();
    for (const QString& line : lines) std::printf("%s\n", line.toUtf8().constData());
    return 0;
}
