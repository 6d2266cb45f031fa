#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace mozarina {

// The picture named on the command line (`mozarina PICTURE`, as a desktop
// entry's %f gives it, or a file: address), made absolute against the
// working folder as the open dialog gives it; the first one when there are
// several. The program has no options: "--" may come before a name that
// starts with "-"; any other word that does is passed over and named in
// `ignored`. `arguments` starts with the program's own name.
std::optional<QString> PictureArgument(const QStringList& arguments, QStringList* ignored = nullptr);

} // namespace mozarina
