/*
 * Takes the first word that is not an option as the picture and makes its path absolute, without
 * checking that the file exists.
 */
#include "command_line.h"

#include <QFileInfo>
#include <QUrl>

namespace mozarina {

std::optional<QString> PictureArgument(const QStringList& arguments, QStringList* ignored)
{
    bool names = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (!names && word == QLatin1String("--")) {
            names = true;
            continue;
        }
        if (!names && word.startsWith(QLatin1Char('-'))) {
            if (ignored)
                ignored->append(word);
            continue;
        }
        const QUrl url(word);
        const QString path = word.startsWith(QLatin1String("file:")) && url.isLocalFile() ? url.toLocalFile() : word;
        return QFileInfo(path).absoluteFilePath();
    }
    return std::nullopt;
}

} // namespace mozarina
