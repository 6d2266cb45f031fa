#include "dialogs.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

namespace mozarina {

namespace {

const QLocale kJapanese(QLocale::Japanese, QLocale::Japan);

// The dialog's list formats dates and sizes for the system's locale, not
// the default one; here they are Japanese like the rest of the dialog.
// The kinds of files follow the default locale (InstallQtJapanese), but
// Qt's translation has no name for a folder.
class JapaneseFileDetails final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        // The columns are name, size, kind and date modified.
        if (index.column() == 1 && !files->isDir(source))
            return kJapanese.formattedDataSize(files->size(source));
        if (index.column() == 2 && files->isDir(source))
            return QStringLiteral("フォルダー");
        if (index.column() == 3)
            return kJapanese.toString(files->lastModified(source), QLocale::ShortFormat);
        return QIdentityProxyModel::data(index, role);
    }
};

} // namespace

std::optional<QString> QtOpenFileDialog::Choose(
    QWidget* owner, const QString& title, const QString& folder, const QString& filter)
{
    QFileDialog dialog(owner, title, folder, filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name is taken as it stands, whether or not the file exists.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setProxyModel(new JapaneseFileDetails(&dialog));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    return files.front();
}

bool InstallQtJapanese(QCoreApplication& app)
{
    // The names of file kinds (from the MIME database) follow it.
    QLocale::setDefault(kJapanese);
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

void QtMessageBox::Show(QWidget* owner, const QString& caption, const QString& text)
{
    // Qt breaks lines at LF alone; a CR would show as a mark of its own.
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QMessageBox box(QMessageBox::NoIcon, caption, shown, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    // The box carries no icon at all, not even the style's one on its button.
    if (QAbstractButton* ok = box.button(QMessageBox::Ok))
        ok->setIcon(QIcon());
    box.exec();
}

} // namespace mozarina
