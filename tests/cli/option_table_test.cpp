// The manual page and the bash completion against the option table, so that
// an option added to the table and forgotten in either fails here.

#include "cli/options.h"
#include "run_convert.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace mozarina {
namespace {

// Every name of an option as typed: "-c", "--columns", and the alias.
QStringList NamesOf(const OptionRow& row)
{
    QStringList names = { "--" + QString::fromUtf8(row.LongName.data(), qsizetype(row.LongName.size())) };
    if (row.ShortName)
        names += QStringLiteral("-") + QChar(row.ShortName);
    if (!row.Alias.empty())
        names += "--" + QString::fromUtf8(row.Alias.data(), qsizetype(row.Alias.size()));
    return names;
}

TEST(ManualPage, RendersAndShowsEveryOptionInAnExample)
{
    QProcess man;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    env.insert("MANWIDTH", "80");
    man.setProcessEnvironment(env);
    man.start("man", { "--warnings", "-P", "cat", "-l", QStringLiteral(MOZARINA_MANUAL) });
    ASSERT_TRUE(man.waitForFinished(30000));
    EXPECT_EQ(man.exitCode(), 0);
    EXPECT_EQ(man.readAllStandardError(), QByteArray());
    const QString page = QString::fromUtf8(man.readAllStandardOutput());
    QStringList examples;
    for (const QString& line : page.split('\n'))
        if (line.trimmed().startsWith("mozarina-convert "))
            examples += line.trimmed();

    // Every option by each of its names, and by one of them in some example.
    for (const OptionRow& row : OptionRows()) {
        const QStringList names = NamesOf(row);
        SCOPED_TRACE(names.join(' ').toStdString());
        for (const QString& name : names)
            EXPECT_TRUE(page.contains(QRegularExpression("(^|[ ,])" + name + "\\b"))) << name.toStdString();
        const QRegularExpression word("(^| )(" + names.join('|') + ")( |=|$)");
        EXPECT_TRUE(std::any_of(examples.begin(), examples.end(), [&](const QString& e) { return e.contains(word); }));
    }
}

// The help's examples show every option by one of its names, as the
// manual page's do.
TEST(Help, ShowsEveryOptionInAnExample)
{
    const QString help = QString::fromStdString(HelpText());
    QStringList examples;
    for (const QString& line : help.split('\n'))
        if (line.trimmed().startsWith("mozarina-convert "))
            examples += line.trimmed();
    ASSERT_FALSE(examples.isEmpty());
    for (const OptionRow& row : OptionRows()) {
        const QStringList names = NamesOf(row);
        SCOPED_TRACE(names.join(' ').toStdString());
        const QRegularExpression word("(^| )(" + names.join('|') + ")( |=|$)");
        EXPECT_TRUE(std::any_of(examples.begin(), examples.end(), [&](const QString& e) { return e.contains(word); }));
    }
}

// What the completion offers for the words typed so far, the last one
// being completed, in `folder`, after a plain `source` in bash.
QStringList Completed(const QStringList& words, const QString& folder)
{
    QProcess bash;
    bash.setWorkingDirectory(folder);
    bash.start("bash",
        QStringList { "--norc", "--noprofile", "-c",
            R"(source "$0" || exit 3; shopt -q extglob && exit 4
COMP_WORDS=(mozarina-convert "$@"); COMP_CWORD=$#
_mozarina_convert || exit 5
printf '%s\n' "${COMPREPLY[@]}")",
            QStringLiteral(MOZARINA_COMPLETION) }
            + words);
    EXPECT_TRUE(bash.waitForFinished(30000));
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    QStringList offered = QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    offered.sort();
    return offered;
}

// A folder of pictures named in several cases beside other files.
struct PictureFolder {
    PictureFolder()
    {
        for (const char* name : { "a.png", "B.JPG", "c.Jpeg", "d.bmp", "e.GIF", "f.ico", "notes.txt", "png" })
            QFile(Dir.filePath(name)).open(QIODevice::WriteOnly);
        QDir(Dir.path()).mkdir("sub");
    }
    QTemporaryDir Dir;
};

TEST(Completion, OffersEveryOptionOfTheTable)
{
    PictureFolder folder;
    const QStringList offered = Completed({ "-" }, folder.Dir.path());
    for (const OptionRow& row : OptionRows()) {
        const QStringList names = NamesOf(row);
        SCOPED_TRACE(names.join(' ').toStdString());
        // The alias is taken but not offered.
        for (const QString& name : names.mid(0, row.ShortName ? 2 : 1))
            EXPECT_TRUE(offered.contains(name)) << offered.join(' ').toStdString();
    }
}

TEST(Completion, KnowsWhichOptionsTakeAValue)
{
    // After an option that takes a value the value is offered, not pictures;
    // after a flag, pictures.
    PictureFolder folder;
    const QStringList pictures = Completed({ "" }, folder.Dir.path());
    for (const OptionRow& row : OptionRows()) {
        for (const QString& name : NamesOf(row)) {
            SCOPED_TRACE(name.toStdString());
            const QStringList offered = Completed({ name, "" }, folder.Dir.path());
            if (row.ValueName.empty())
                EXPECT_EQ(offered, pictures);
            else
                EXPECT_NE(offered, pictures);
        }
    }
}

TEST(Completion, OffersPicturesOfAnyCaseFoldersAndStandardInput)
{
    PictureFolder folder;
    const QStringList expected = { "-", "B.JPG", "a.png", "c.Jpeg", "d.bmp", "e.GIF", "f.ico", "sub" };
    EXPECT_EQ(Completed({ "" }, folder.Dir.path()), expected);
    EXPECT_EQ(Completed({ "-c", "80", "" }, folder.Dir.path()), expected);
    EXPECT_EQ(Completed({ "c" }, folder.Dir.path()), QStringList { "c.Jpeg" });
    EXPECT_EQ(Completed({ "-O", "" }, folder.Dir.path()), QStringList { "sub" });
    EXPECT_TRUE(Completed({ "-o", "" }, folder.Dir.path()).contains("notes.txt"));
}

} // namespace
} // namespace mozarina
