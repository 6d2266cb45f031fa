// Qt's own texts in Japanese, in whatever locale the program starts (ctest
// runs this under LC_ALL=C): the real open dialog the load button shows,
// its list of files included, and the scroll bars' menu.
#include "quillet_menu.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace mozarina;

namespace {

// Runs `open`, which shows a modal dialog or a popup menu and waits for it;
// `inspect` gets that window as soon as it is up and must close it. A
// window that is never closed is closed after five seconds.
void WhileUp(const std::function<void()>& open, const std::function<void(QWidget*)>& inspect)
{
    // The poll runs inside the event loop that the blocking `open` call starts, so both timers are
    // set up before it and no thread is needed. They are locals: once `open` returns they are
    // destroyed, and no tick can reach the captured references afterwards.
    QTimer poll;
    int waited = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* up = QApplication::activePopupWidget();
        if (!up)
            up = QApplication::activeModalWidget();
        if (up && up->isVisible()) {
            // Stopped before `inspect`, which may run events itself as the file list test does. A
            // further tick would then find the same window still up and enter `inspect` a second
            // time.
            poll.stop();
            inspect(up);
        } else if (++waited > 500) {
            // At 10 ms a tick, 500 empty ticks are let pass and the 501st reports, about five
            // seconds in. Stopping the poll keeps it to one report.
            poll.stop();
            ADD_FAILURE() << "nothing came up";
        }
    });
    poll.start(10);
    QTimer guard;
    // An ASSERT that fails inside `inspect` returns from the lambda before its closing line, which
    // would leave `open` waiting for good. The guard ends that wait, closing dialogs and menus and
    // leaving the program's main windows alone.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w) || qobject_cast<QMenu*>(w))
                w->close();
    });
    guard.start(5000);
    open();
}

class Japanese : public ::testing::Test {
protected:
    // As the program starts: the translation goes in before any window.
    static void SetUpTestSuite() { translated = InstallQtJapanese(*qApp); }
    // A fatal failure here keeps the test body from running, so a machine without the translation
    // gives this one message instead of a list of wrong texts.
    void SetUp() override
    {
        ASSERT_TRUE(translated) << "Qt's Japanese translation is not installed (qt6-translations-l10n)";
        m_Menu = std::make_unique<Quillet_menu>(MenuServices { &m_Dialog, &m_Box, m_Folder.path(), [] {} });
        m_Menu->Start();
    }
    // The order of these members matters: m_Menu is given the addresses of the dialog and the box,
    // and being declared last it is destroyed first.
    QTemporaryDir m_Folder;
    QtOpenFileDialog m_Dialog;
    QtMessageBox m_Box;
    std::unique_ptr<Quillet_menu> m_Menu;
    static inline bool translated = false;
};

TEST_F(Japanese, OpenDialogLabelsAndButtons)
{
    // The texts are copied out while the dialog is up and compared after it has closed, because
    // the labels and buttons go away with it.
    QString title, lookIn, fileName, fileType, filter;
    QStringList buttons;
    WhileUp([&] { m_Menu->cmdLoadPicture_Click(); },
        [&](QWidget* up) {
            auto* d = qobject_cast<QFileDialog*>(up);
            ASSERT_NE(d, nullptr);
            title = d->windowTitle();
            auto text = [d](const char* name) {
                const QLabel* label = d->findChild<QLabel*>(QLatin1String(name));
                return label ? label->text() : QStringLiteral("<none>");
            };
            lookIn = text("lookInLabel");
            fileName = text("fileNameLabel");
            fileType = text("fileTypeLabel");
            if (const auto* combo = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
                filter = combo->currentText();
            if (const auto* buttonBox = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
                for (const QAbstractButton* b : buttonBox->buttons())
                    buttons << b->text();
            d->reject();
        });
    EXPECT_EQ(lookIn.toStdString(), "アドレス:");
    EXPECT_EQ(fileName.toStdString(), "ファイル名(&N):");
    EXPECT_EQ(fileType.toStdString(), "ファイルの種類:");
    // The order of the buttons in the box depends on the platform's style. Sorted by code point,
    // キャンセル comes before 開く everywhere.
    buttons.sort();
    EXPECT_EQ(buttons.join(QStringLiteral(" | ")).toStdString(), "キャンセル | 開く(&O)");
    // The program's own texts stay as they are.
    EXPECT_EQ(title.toStdString(), "ﾌｧｲﾙを開く");
    EXPECT_EQ(filter.toStdString(), "Imageﾌｧｲﾙ (*.bmp *.jpg *.gif *.ico *.jpeg *.png)");
    EXPECT_EQ(m_Menu->cmdLoadPicture->Caption().toStdString(), "画像の読み込み");
}

TEST_F(Japanese, OpenDialogListsDatesSizesAndKinds)
{
    const QString pictures = m_Folder.filePath(QStringLiteral("pictures"));
    QDir().mkpath(pictures + QStringLiteral("/sub"));
    const QString picture = pictures + QStringLiteral("/a.png");
    QImage(8, 8, QImage::Format_RGB32).save(picture, "PNG");
    m_Menu->Module().State.LastFolder = pictures;
    // By name: what the list shows in its four columns.
    std::map<QString, QStringList> rows;
    WhileUp([&] { m_Menu->cmdLoadPicture_Click(); },
        [&](QWidget* up) {
            auto* d = qobject_cast<QFileDialog*>(up);
            ASSERT_NE(d, nullptr);
            const auto* view = d->findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_NE(view, nullptr);
            const QAbstractItemModel* model = view->model();
            // The list is filled by a thread of its own.
            QElapsedTimer waited;
            waited.start();
            // Two rows are expected, the file and the subfolder. Events must be run here for the
            // rows found by the other thread to arrive; after five seconds the loop gives up and
            // the ASSERTs on the names below report what is absent.
            while (model->rowCount(view->rootIndex()) < 2 && waited.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                QStringList columns;
                for (int column = 0; column < 4; ++column)
                    columns << model->index(row, column, view->rootIndex()).data().toString();
                rows[columns.front()] = columns;
            }
            d->reject();
        });
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    // An ASSERT, since rows[] would insert an empty list for an absent name and the column indexes
    // below would then run past its end.
    ASSERT_TRUE(rows.contains(QStringLiteral("a.png")));
    ASSERT_TRUE(rows.contains(QStringLiteral("sub")));
    const QStringList file = rows[QStringLiteral("a.png")];
    EXPECT_EQ(file[1].toStdString(), japanese.formattedDataSize(QFileInfo(picture).size()).toStdString());
    // The expected text above comes from QLocale too, so this check pins the unit to a Japanese
    // word independently of it.
    EXPECT_TRUE(file[1].contains(QStringLiteral("バイト"))) << file[1].toStdString();
    EXPECT_EQ(file[2].toStdString(), "PNG 画像");
    EXPECT_EQ(file[3].toStdString(),
        japanese.toString(QFileInfo(picture).lastModified(), QLocale::ShortFormat).toStdString());
    EXPECT_TRUE(file[3].contains(QLatin1Char('/'))) << "year/month/day: " << file[3].toStdString();
    EXPECT_EQ(rows[QStringLiteral("sub")][2].toStdString(), "フォルダー");
}

TEST_F(Japanese, ScrollBarMenu)
{
    HScrollBar* bar = m_Menu->HS_GSize;
    // The bars start disabled until a picture is chosen, and Qt drops context menu events sent to
    // a disabled widget.
    bar->setEnabled(true);
    QStringList items;
    WhileUp(
        [&] {
            const QPoint at(bar->width() / 2, bar->height() / 2);
            // Sent straight to the bar, the event makes its handler run the menu and wait there,
            // which is the blocking call WhileUp relies on.
            QContextMenuEvent e(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
            QApplication::sendEvent(bar, &e);
        },
        [&](QWidget* up) {
            auto* m = qobject_cast<QMenu*>(up);
            ASSERT_NE(m, nullptr);
            for (const QAction* a : m->actions())
                if (!a->isSeparator())
                    items << a->text();
            m->close();
        });
    EXPECT_EQ(items.join(QStringLiteral(" | ")).toStdString(),
        "ここにスクロール | 左端にスクロール | 右端にスクロール | １ページ左へスクロール | "
        "１ページ右へスクロール | 左へスクロール | 右へスクロール");
}

} // namespace
