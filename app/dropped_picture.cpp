/*
 * Judges a drag by the first bytes of its one local file and answers the drag event accordingly,
 * opening the file again on each call.
 */
#include "dropped_picture.h"

#include "engine/decoding/picture_format.h"

#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace mozarina {

std::optional<QString> DroppedPicture(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return std::nullopt;
    const QString path = QFileInfo(urls.front().toLocalFile()).absoluteFilePath();
    // Eight bytes say the format; a folder or a device reads nothing here.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(8);
    // A file shorter than eight bytes gives a shorter head, so the length actually read is passed
    // along.
    if (KindOf(reinterpret_cast<const std::uint8_t*>(head.constData()), std::size_t(head.size())) == PictureKind::None)
        return std::nullopt;
    return path;
}

std::optional<QString> AcceptOnlyPictures(QDropEvent* event)
{
    std::optional<QString> path = DroppedPicture(event->mimeData());
    // A source that offers no copy is refused even with a picture; naming the copy keeps a source
    // that proposed a move from removing its file.
    if (path && event->possibleActions().testFlag(Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return path;
    }
    event->ignore();
    return std::nullopt;
}

} // namespace mozarina
