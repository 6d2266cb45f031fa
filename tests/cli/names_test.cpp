// The names a run is given: outputs that are inputs, names under -O that
// are not files, one stream named twice, names that are not UTF-8.

#include "cli/names.h"
#include "run_convert.h"

#include <QChar>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace mozarina {
namespace {

using namespace std::chrono_literals;

// MOZARINA_TEST_DATA has to be a string literal, since it is joined to "/" before the name is
// appended.
std::string Data(const std::string& name) { return MOZARINA_TEST_DATA "/" + name; }

// Gives the marker "(no file)" instead of failing, so a comparison against expected bytes fails
// with a readable value and an absent file differs from an empty one. A link is followed: the
// bytes are those of the file it names.
QByteArray Bytes(const std::string& path)
{
    // Never waits: a FIFO left where a file should be is no file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    struct stat st { };
    // The open descriptor is checked, not the path, so the kind tested is that of the very thing
    // that will be read. The test for a failed open comes first and keeps fstat from a bad
    // descriptor.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return "(no file)";
    }
    QByteArray bytes;
    char buffer[65536];
    // A read may return less than the buffer holds, so reading goes on until 0 (the end) or -1 (an
    // error).
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

// By the name's bytes, which QFile would take as text.
void Copy(const std::string& from, const std::string& to)
{
    const QByteArray bytes = Bytes(from);
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // ASSERT_GE returns from this helper alone, which is why it has to be void; the test that
    // called it goes on.
    ASSERT_GE(fd, 0) << to;
    EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// Every file under `dir` with its bytes; a link by where it points, anything
// else by its kind.
std::map<std::string, QByteArray> Contents(const std::string& dir)
{
    // Keys are paths relative to the folder asked for, such as "out/x.txt", and the map sorts
    // them, so two snapshots compare equal whatever order readdir gives. An empty folder leaves no
    // entry.
    std::map<std::string, QByteArray> contents;
    DIR* folder = opendir(dir.c_str());
    if (!folder)
        return contents;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        struct stat st { };
        // lstat does not follow links, so a link to a folder is recorded as a link and never
        // descended into; a link back to a parent cannot make the recursion endless.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (const auto& [inner, bytes] : Contents(path))
                contents[name + "/" + inner] = bytes;
        } else {
            // readlink writes no terminating zero: the array is zeroed and its last byte held
            // back, so the target always ends as a C string.
            char link[4096] = {};
            // What is neither file nor link is recorded by its mode in octal: a FIFO made with
            // 0600 gives "10600". Opening it is avoided, and a change of kind or permissions still
            // shows.
            contents[name] = S_ISREG(st.st_mode) ? Bytes(path)
                : S_ISLNK(st.st_mode) && readlink(path.c_str(), link, sizeof link - 1) > 0
                ? QByteArray("-> ") + link
                : QByteArray::number(st.st_mode, 8);
        }
    }
    closedir(folder);
    return contents;
}

// Each refusal is checked in three ways: status 2, empty standard output, and a folder whose
// snapshot is unchanged.
TEST(Outputs, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten)
{
    QTemporaryDir temporary;
    const std::string dir = temporary.path().toStdString();
    const std::string a = dir + "/a.png", b = dir + "/b.png", alias = dir + "/alias.png", out = dir + "/out";
    Copy(Data("gray-ramp.png"), a);
    Copy(Data("two-colour.png"), b);
    ASSERT_EQ(symlink(a.c_str(), alias.c_str()), 0);
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(out)));
    Copy(Data("picture.png"), out + "/x.txt"); // a picture by any name
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Complaint;
    };
    // The complaint repeats the output's name as it was given: for the link it is alias.png, not
    // the a.png it leads to.
    const Case cases[] = {
        { "-o the picture", { "-o", a, a }, a + ": is also an input" },
        { "-o a link to it", { "-o", alias, a }, alias + ": is also an input" },
        { "-o the second of two", { "-o", b, a, b }, b + ": is also an input" },
        { "-O where a picture's art would go", { "-O", out, out + "/x.txt" }, out + "/x.txt: is also an input" },
    };
    // One snapshot serves all the cases, the appended run below included, because none of them may
    // change the folder.
    const auto before = Contents(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Outcome run = ConvertBytes(c.Args);
        EXPECT_EQ(run.Status, 2);
        EXPECT_TRUE(run.Out.isEmpty());
        EXPECT_TRUE(run.Err.startsWith(QByteArray::fromStdString("mozarina-convert: " + c.Complaint + "\nUsage:")))
            << run.Err.toStdString();
        EXPECT_EQ(Contents(dir), before);
    }

    // Standard output appended to the picture (`>> a.png`).
    QProcess appended;
    // Append matters here: opening the picture with truncation would empty it before the program
    // had started, and there would be no input left to recognise.
    appended.setStandardOutputFile(QString::fromStdString(a), QIODevice::Append);
    appended.start(QStringLiteral(MOZARINA_CONVERT), { QString::fromStdString(a) });
    ASSERT_TRUE(appended.waitForFinished(30000));
    EXPECT_EQ(appended.exitCode(), 2);
    EXPECT_TRUE(appended.readAllStandardError().startsWith("mozarina-convert: standard output: is also an input\n"));
    EXPECT_EQ(Contents(dir), before);
}

// A link at the output's name is replaced by a regular file, whatever it points to; a FIFO, a
// folder or a device at that name is refused, and the other picture is still converted.
TEST(Outputs, NamesUnderTheFolderThatAreNoFilesAreNeverOpened)
{
    // Making a device node needs root, so that case is skipped for other users.
    const bool mayMakeDevices = geteuid() == 0;
    struct Case {
        const char* Name;
        std::function<void(const std::string& at, const std::string& dir)> Make;
        bool Written; // else refused
    };
    const Case cases[] = {
        { "a link to a file",
            [](const std::string& at, const std::string& dir) {
                // `at` lies in dir/out, and a relative link is resolved from the folder that holds
                // it: "../victim" therefore names dir/victim, outside the output folder.
                Copy(Data("two-colour.png"), dir + "/victim");
                symlink("../victim", at.c_str());
            },
            true },
        { "a dangling link", [](const std::string& at, const std::string&) { symlink("../created", at.c_str()); },
            true },
        { "a link to a FIFO",
            [](const std::string& at, const std::string& dir) {
                mkfifo((dir + "/fifo").c_str(), 0600);
                symlink("../fifo", at.c_str());
            },
            true },
        { "a FIFO", [](const std::string& at, const std::string&) { mkfifo(at.c_str(), 0600); }, false },
        { "a folder", [](const std::string& at, const std::string&) { mkdir(at.c_str(), 0700); }, false },
        { "a device node",
            [](const std::string& at, const std::string&) { mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)); },
            false },
    };
    // The same conversion sent to standard output gives the bytes that the file has to hold.
    const QByteArray art = ConvertBytes({ "-c", "30", Data("gray-ramp.png") }).Out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (std::string(c.Name) == "a device node" && !mayMakeDevices)
            continue;
        QTemporaryDir temporary;
        const std::string dir = temporary.path().toStdString(), out = dir + "/out", at = out + "/gray-ramp.txt";
        ASSERT_TRUE(QDir().mkdir(QString::fromStdString(out)));
        c.Make(at, dir);
        struct stat made { };
        // The Make functions do not check their calls, so this stops the test if nothing was put
        // at the name.
        ASSERT_EQ(lstat(at.c_str(), &made), 0);
        const auto outside = Contents(dir);
        // A second picture shows that the run goes on.
        const Outcome run = ConvertBytes(
            { "-c", "30", "-O", out, Data("gray-ramp.png"), Data("two-colour.png") }, {}, {}, std::chrono::seconds(20));
        EXPECT_EQ(Bytes(out + "/two-colour.txt"), ConvertBytes({ "-c", "30", Data("two-colour.png") }).Out);
        struct stat after { };
        ASSERT_EQ(lstat(at.c_str(), &after), 0);
        if (c.Written) {
            EXPECT_EQ(run.Status, 0) << run.Err.toStdString();
            EXPECT_TRUE(S_ISREG(after.st_mode)) << "the link is replaced";
            EXPECT_EQ(Bytes(at), art);
            // What the link named is as it was, and nothing was made there.
            auto expected = outside;
            // The two art files are taken out of both snapshots, as they are meant to change. The
            // rest must match: a FIFO opened as a file or a "created" made through the dangling
            // link would show as a difference.
            auto now = Contents(dir);
            for (auto* contents : { &expected, &now })
                for (const char* artFile : { "out/gray-ramp.txt", "out/two-colour.txt" })
                    contents->erase(artFile);
            EXPECT_EQ(now, expected);
        } else {
            // Status 1 marks a picture that failed while the run went on, unlike the 2 given when
            // the command line itself is refused.
            EXPECT_EQ(run.Status, 1);
            EXPECT_EQ(run.Err, QByteArray::fromStdString("mozarina-convert: " + at + ": is not a regular file\n"));
            // The same mode and inode show that the entry was left in place, not removed and made
            // again.
            EXPECT_EQ(after.st_mode, made.st_mode);
            EXPECT_EQ(after.st_ino, made.st_ino);
        }
        // Leftovers are looked for by ".txt." inside a name, hidden files included; the finished
        // names end in ".txt" and do not match.
        EXPECT_EQ(QDir(QString::fromStdString(out)).entryList(QDir::Files | QDir::Hidden).filter(".txt.").size(), 0)
            << "no temporary file is left";
    }
}

TEST(Inputs, TwoNamesOfOneStreamAreRefusedBeforeReading)
{
    QTemporaryDir temporary;
    const QString fifo = temporary.filePath("fifo");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QByteArray picture = Bytes(Data("gray-ramp.png"));
    struct Case {
        QStringList Args;
        QByteArray Complaint;
    };
    // The complaint gives the two names in the order typed, with "-" spelled as standard input.
    // /dev/fd/0 and /proc/self/fd/0 differ as text and still reach one descriptor, so comparing
    // spellings would not find them.
    const Case cases[] = {
        { { "-", "/dev/stdin" }, "standard input and /dev/stdin are one stream" },
        { { "/dev/stdin", "/dev/stdin" }, "/dev/stdin and /dev/stdin are one stream" },
        { { "/dev/stdin", "-" }, "/dev/stdin and standard input are one stream" },
        { { "/dev/fd/0", "/proc/self/fd/0" }, "/dev/fd/0 and /proc/self/fd/0 are one stream" },
        // Never opened: no writer comes, and the run ends at once.
        { { fifo, fifo }, fifo.toUtf8() + " and " + fifo.toUtf8() + " are one stream" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const Outcome run = Convert(c.Args, picture);
        EXPECT_EQ(run.Status, 2);
        EXPECT_TRUE(run.Out.isEmpty());
        EXPECT_TRUE(run.Err.startsWith("mozarina-convert: " + c.Complaint + ", which can be read only once\nUsage:"))
            << run.Err.toStdString();
    }
}

TEST(Inputs, AnyNameOpensAndIsShownEscaped)
{
    QTemporaryDir temporary;
    const std::string dir = temporary.path().toStdString();
    // The byte 0xFF occurs nowhere in valid UTF-8, so a name holding it cannot pass through a text
    // conversion and come back unchanged.
    const std::string odd = dir + "/ramp\xff.png", folder = dir + "/out\xff";
    Copy(Data("gray-ramp.png"), odd);
    const QByteArray art = ConvertBytes({ Data("gray-ramp.png") }).Out;
    for (const char* locale : { "LC_ALL=C", "LC_ALL=C.UTF-8" }) {
        SCOPED_TRACE(locale);
        const Outcome run = ConvertBytes({ odd }, {}, { locale });
        EXPECT_EQ(run.Status, 0) << run.Err.toStdString();
        EXPECT_EQ(run.Out, art);

        const Outcome toFolder = ConvertBytes({ "-O", folder, odd }, {}, { locale });
        EXPECT_EQ(toFolder.Status, 0) << toFolder.Err.toStdString();
        EXPECT_EQ(Bytes(folder + "/ramp\xff.txt"), art);
        // The two are the picture and its art in the folder, which has no entry of its own. The
        // second locale writes over the first one's art, so the count stays at 2.
        EXPECT_EQ(Contents(dir).size(), 2u) << "nothing else made";
    }

    // Bytes that are not text and control characters are shown escaped: no
    // name can colour the terminal.
    const Outcome missing = ConvertBytes({ dir + "/gone\x1b[31m\xff\xc2\x9b.png" });
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Err,
        QByteArray::fromStdString("mozarina-convert: " + dir + "/gone\\x1B[31m\\xFF\\u009B.png: no such file\n"));
    // QTemporaryDir reads names as text and cannot remove these.
    unlink((folder + "/ramp\xff.txt").c_str());
    // rmdir removes empty folders only, so the art inside has to go first.
    rmdir(folder.c_str());
    unlink(odd.c_str());
}

TEST(Inputs, CharactersThatAreNotOneCellAreNamedByTheirCodePoint)
{
    struct Case {
        const char* Chars;
        const char* Complaint;
    };
    // The complaint names the first character that does not fit, not the whole set: in "a\xcc\x81"
    // the a passes and U+0301 is reported. Control and format characters are given by number
    // alone, while the others are also shown in quotes.
    const Case cases[] = {
        { "\xef\xbb\xbf", "not U+FEFF (a format character)" }, // a byte order mark alone
        { "\xef\xbb\xbf .:#", "not U+FEFF (a format character)" },
        { "a\xc2\xad", "not U+00AD (a format character)" }, // soft hyphen
        { "a\x1b[31m", "not U+001B (a control code)" }, { "ab\tc", "not U+0009 (a control code)" },
        { "a\xe2\x80\xae", "not U+202E (a format character)" }, // right-to-left override
        { "\xe6\xbc\xa2", "not \"\xe6\xbc\xa2\" (U+6F22)" }, // two cells wide
        { "a\xcc\x81", "not \"\xcc\x81\" (U+0301)" }, // combining, no cell of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Complaint);
        const Outcome run = ConvertBytes({ "--chars", c.Chars, Data("gray-ramp.png") });
        EXPECT_EQ(run.Status, 2);
        EXPECT_TRUE(run.Err.startsWith(QByteArray("mozarina-convert: option --chars takes only characters one "
                                                  "cell wide, ")
            + c.Complaint + "\n"))
            << run.Err.toStdString();
    }
}

TEST(Outputs, AFullDiskGivesTheSystemsReason)
{
    // A file may not grow past 1 KiB: its writes fail as on a full disk.
    QTemporaryDir temporary;
    const std::string dir = temporary.path().toStdString(), file = dir + "/art.txt";
    for (const std::vector<std::string>& target :
        { std::vector<std::string> { "-o", file }, std::vector<std::string> { "-O", dir } }) {
        SCOPED_TRACE(target.front());
        {
            // The inner block closes the file, and so flushes it, before the program runs. It is
            // written afresh for each of the two targets.
            QFile previous(QString::fromStdString(file));
            ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
            previous.write("previous art\n");
        }
        QProcess limited;
        // After -c and the script, sh takes the next argument as $0 and the rest as $@, so exec
        // runs the converter with its options intact. An ignored signal stays ignored across exec:
        // with XFSZ ignored, a write past the limit fails with "File too large" instead of killing
        // the process.
        limited.start("/bin/sh",
            QStringList { "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", QStringLiteral(MOZARINA_CONVERT), "-c",
                "300", QString::fromStdString(target[0]), QString::fromStdString(target[1]),
                QString::fromStdString(Data("picture.jpg")) });
        ASSERT_TRUE(limited.waitForFinished(30000));
        EXPECT_EQ(limited.exitCode(), 1);
        const std::string written = target.front() == "-o" ? file : dir + "/picture.txt";
        EXPECT_EQ(limited.readAllStandardError(),
            QByteArray::fromStdString("mozarina-convert: " + written + ": cannot be written (File too large)\n"));
        // With -o this is the output itself, which a failed write must leave whole; with -O it is
        // a bystander, and the listing below shows that no picture.txt was left half written.
        EXPECT_EQ(Bytes(file), QByteArray("previous art\n"));
        EXPECT_EQ(QDir(QString::fromStdString(dir)).entryList(QDir::Files), QStringList { "art.txt" })
            << "no temporary file is left";
    }
}

TEST(Names, ControlAndFormatCharactersAreQtsForEveryCodePoint)
{
    // The command line carries its own table of format characters, Qt's
    // being out of its path: both must agree everywhere.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // U+2028 and U+2029 are line and paragraph separators, in categories of their own, so
        // Other_Format does not cover them and they are added by hand.
        const bool qt = c < 0x20 || (c >= 0x7F && c < 0xA0) || QChar::category(c) == QChar::Other_Format || c == 0x2028
            || c == 0x2029;
        if (IsControlOrFormat(c) != qt) {
            ADD_FAILURE() << "U+" << std::hex << unsigned(c) << ": " << IsControlOrFormat(c) << ", Qt " << qt;
            // One mismatch is enough: a wrong range could otherwise report up to 1,114,112
            // failures.
            break;
        }
    }
}

// The expected text comes from Qt at run time. Two literals are split before a "b" because it is a
// hex digit and would be read as part of the \xBF escape.
TEST(Names, BytesAsTextAreWhatQtMakesOfThem)
{
    // A page's title: each stray byte one U+FFFD, as Qt's UTF-8 decoder.
    const std::string cases[] = {
        "plain.png",
        "写真.jpg",
        "a\x80z",
        "a\x80\x80z",
        "a\xE3\x81z", // cut short
        "a\xE3\x81",
        "a\xC0\xAFz", // overlong
        "a\xED\xA0\x80z", // a surrogate
        "a\xF4\x90\x80\x80z", // past U+10FFFF
        "a\xF0\x9F\x98z",
        "a\xFFz",
        "\xEF\xBB\xBF"
        "bom.png",
        "a\xEF\xBB\xBF"
        "b",
        std::string("a\0b", 3),
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        // The length is passed along with the data, so the zero byte in "a\0b" does not end the
        // text early.
        EXPECT_EQ(AsText(bytes), QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString());
    }
}

} // namespace
} // namespace mozarina
