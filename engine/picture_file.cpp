#include "picture_file.h"

namespace mozarina {

DecodedPicture LoadPictureFile(const QString&)
{
    return { QImage(), QStringLiteral("not implemented yet") };
}

DecodedPicture LoadPictureBytes(const QByteArray&)
{
    return { QImage(), QStringLiteral("not implemented yet") };
}

} // namespace mozarina
