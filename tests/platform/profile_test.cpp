/*
 * Checks reading and writing of INI files through the profile functions, byte for byte and on real
 * files in a temporary folder. Tables of cases cover how a value is found, cut and written in
 * UTF-8 and code page 932; random files then check that a write changes its own value alone. Other
 * tests put trouble in the way of a save: missing permissions, a size limit, a killed process,
 * links, FIFOs, a blocked lock and a second writer. The common pattern is to put bytes, call, and
 * compare the bytes left.
 */
#include "platform/profile.h"

#include "platform/cp932.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mozarina {
namespace {

// Gives each test a folder of its own with the path of a settings file that does not exist until
// something writes it.
class ProfileTest : public ::testing::Test {
protected:
    QTemporaryDir m_Dir;
    // Built from m_Dir, so it has to stay declared after it.
    std::string m_File = m_Dir.filePath("test.ini").toStdString();

    void Put(const std::string& bytes) const { Put(m_File, bytes); }
    std::string Contents() const { return Contents(m_File); }

    // Opened without QIODevice::Text, so line ends reach the disk as given. A failed ASSERT_TRUE
    // ends this helper, not the test that called it.
    static void Put(const std::string& name, const std::string& bytes)
    {
        QFile f(QString::fromStdString(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    static std::string Contents(const std::string& name)
    {
        QFile f(QString::fromStdString(name));
        if (!f.open(QIODevice::ReadOnly))
            return "<missing>";
        return f.readAll().toStdString();
    }
    std::string Read(std::string_view section, std::string_view key, std::size_t size = 256) const
    {
        // The default is a text that no case stores, so a value that was not found shows up as
        // such. A size of 256 leaves room for 255 bytes and the closing NUL.
        return GetPrivateProfileStringA(section, key, "<default>", size, m_File);
    }
    QStringList OtherFiles() const
    {
        // Hidden names count too, so a temporary file with a leading dot is found, and so is a
        // lock file that stayed behind.
        QStringList names = QDir(m_Dir.path()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll("test.ini");
        return names;
    }
};

struct ReadCase {
    const char* Name;
    std::string File;
    const char* Section;
    const char* Key;
    std::string Expected;
};

class ProfileReadTest : public ProfileTest, public ::testing::WithParamInterface<ReadCase> { };

TEST_P(ProfileReadTest, ReadsValue)
{
    const ReadCase& c = GetParam();
    Put(c.File);
    EXPECT_EQ(Read(c.Section, c.Key), c.Expected);
}

// "あ" is E3 81 82 in UTF-8, 82 A0 in code page 932; "ｱ" is B1 in code page 932.
const std::string kCp932Folder = "C:\\\x89\xE6\x91\x9C"; // C:\画像
// A settings file in code page 932: a comment "コメント" and a folder.
const std::string kCp932File = "[Section]\r\n; \x83\x52\x83\x81\x83\x93\x83\x67\r\nIMG_PATH=" + kCp932Folder + "\r\n";

// The bytes 5C and 5D are the ASCII backslash and bracket, yet also second bytes in code page 932:
// 表 is 95 5C and ゾ is 83 5D, so a search by bytes could stop inside a character. A byte that
// cannot be decoded turns into U+FFFD, which is EF BF BD in UTF-8, so 80 FF gives two of them.
// That literal is split before "b" because \xFFb would be read as one escape. The names become
// parts of test names and have to be unique.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileReadTest,
    ::testing::Values(ReadCase { "Plain", "[Section]\r\nCol_Size= 128\r\n", "Section", "Col_Size", "128" },
        ReadCase { "NamesIgnoreCase", "[SECTION]\r\ncol_size=7\r\n", "Section", "COL_SIZE", "7" },
        ReadCase { "NonAsciiNamesIgnoreCase", "[ÄÖ]\r\nSchlüssel=1\r\n", "äö", "SCHLÜSSEL", "1" },
        ReadCase { "JapaneseNames", "[設定]\r\n列=3\r\n", "設定", "列", "3" },
        ReadCase { "BlanksDropped", "  [ Section ]  \r\n\t Col_Size \t=  12 5 \t\r\n", "Section", "Col_Size", "12 5" },
        ReadCase { "DoubleQuotesDropped", "[S]\r\nk=\" a b \"\r\n", "S", "k", " a b " },
        ReadCase { "SingleQuotesDropped", "[S]\r\nk='x'\r\n", "S", "k", "x" },
        ReadCase { "OnlyOnePairDropped", "[S]\r\nk=\"\"x\"\"\r\n", "S", "k", "\"x\"" },
        ReadCase { "MismatchedQuotesKept", "[S]\r\nk=\"x'\r\n", "S", "k", "\"x'" },
        ReadCase { "LoneQuoteKept", "[S]\r\nk=\"\r\n", "S", "k", "\"" },
        ReadCase { "EqualsInValue", "[S]\r\nk=a=b\r\n", "S", "k", "a=b" },
        ReadCase { "EmptyValueIsNotDefault", "[S]\r\nk=\r\n", "S", "k", "" },
        ReadCase { "CommentIsNoKey", "[S]\r\n;k=1\r\n  ; k=2\r\n", "S", "k", "<default>" },
        ReadCase { "CommentedKeyThenKey", "[S]\r\n;k=1\r\nk=2\r\n", "S", "k", "2" },
        ReadCase { "FirstDuplicateSectionWins", "[S]\r\nk=1\r\n[T]\r\nk=0\r\n[s]\r\nk=2\r\n", "S", "k", "1" },
        ReadCase { "OnlyFirstDuplicateSectionSearched", "[S]\r\na=1\r\n[S]\r\nk=2\r\n", "S", "k", "<default>" },
        ReadCase { "FirstDuplicateKeyWins", "[S]\r\nk=1\r\nK=2\r\n", "S", "k", "1" },
        ReadCase { "KeyOfOtherSection", "[T]\r\nk=1\r\n[S]\r\n", "S", "k", "<default>" },
        ReadCase { "KeyBeforeAnySection", "k=1\r\n[S]\r\n", "S", "k", "<default>" },
        ReadCase { "LineWithoutEquals", "[S]\r\nk\r\n", "S", "k", "<default>" },
        ReadCase { "MissingSection", "[T]\r\nk=1\r\n", "S", "k", "<default>" },
        ReadCase { "LfLineEnds", "[S]\nk=1\nx=2\n", "S", "x", "2" },
        ReadCase { "NoFinalLineBreak", "[S]\r\nk=1", "S", "k", "1" },
        ReadCase { "BomSkipped", "\xEF\xBB\xBF[S]\r\nk=1\r\n", "S", "k", "1" },
        ReadCase { "ValueEndsAtNul", std::string("[S]\r\nk=ab\0cd\r\n", 15), "S", "k", "ab" },
        ReadCase { "Cp932", "[Section]\r\nIMG_PATH=" + kCp932Folder + "\r\n", "Section", "IMG_PATH", "C:\\画像" },
        ReadCase { "Cp932TrailByteIsBracket", "[\x95\x5C]\r\nk=\x83\x5D\r\n", "表", "k", "ゾ" },
        ReadCase { "BrokenLineKeepsOthers", "[S]\r\nx=\x80\xFF\x81\r\nk=\x82\xA0\r\n", "S", "k", "あ" },
        ReadCase { "BrokenCharactersReplaced",
            "[S]\r\nk=a\x80\xFF"
            "b\r\n",
            "S", "k",
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b" },
        ReadCase { "EmptyFile", "", "S", "k", "<default>" }),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(ProfileTest, MissingFileGivesDefaultWithoutTrailingBlanks)
{
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "dflt  ", 256, m_File), "dflt");
    EXPECT_EQ(Contents(), "<missing>");
}

struct CutCase {
    const char* Name;
    std::string StoredValue; // as the file holds it
    std::string Expected; // UTF-8
};

class ProfileCutTest : public ProfileTest, public ::testing::WithParamInterface<CutCase> { };

// The value comes back as at most 255 bytes of the file's own text, and
// never as part of a character.
TEST_P(ProfileCutTest, CutsAt255BytesOfFileText)
{
    const CutCase& c = GetParam();
    Put("[S]\r\nk=" + c.StoredValue + "\r\n");
    EXPECT_EQ(Read("S", "k"), c.Expected);
}

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// With 255 bytes, UTF-8 あ of 3 bytes fits 85 times; after one "a" 84 fit, as 1 + 84 x 3 = 253 and
// another would make 256. In code page 932 it has 2 bytes, so 127 fit and one byte stays unused.
// Half-width ｱ is one byte there, so 255 come back, though they take 765 bytes in UTF-8. The
// quotes go before the cut, so 260 quoted letters still give 255.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileCutTest,
    ::testing::Values(CutCase { "Ascii255Kept", Repeat("a", 255), Repeat("a", 255) },
        CutCase { "Ascii300", Repeat("a", 300), Repeat("a", 255) },
        CutCase { "Utf8FitsExactly", Repeat("あ", 90), Repeat("あ", 85) },
        CutCase { "Utf8NotSplit", Repeat("a", 1).append(Repeat("あ", 90)), Repeat("a", 1).append(Repeat("あ", 84)) },
        CutCase { "Cp932DoubleByte", Repeat("\x82\xA0", 200), Repeat("あ", 127) },
        CutCase { "Cp932HalfWidth", Repeat("\xB1", 300), Repeat("ｱ", 255) },
        CutCase { "QuotesNotCounted", Repeat("\"", 1).append(Repeat("a", 260)).append("\""), Repeat("a", 255) }),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(ProfileTest, SmallerBufferCutsEarlier)
{
    Put("[S]\r\nk=abcdef\r\n");
    // The size counts the closing NUL: 4 leaves "abc" and 1 leaves nothing.
    EXPECT_EQ(Read("S", "k", 4), "abc");
    EXPECT_EQ(Read("S", "k", 1), "");
}

// One write and the exact file expected after it. An empty Before is an empty file, not a missing
// one.
struct WriteCase {
    const char* Name;
    std::optional<std::string> Before; // nothing: no file
    const char* Section;
    const char* Key;
    const char* Value;
    std::string After;
};

class ProfileWriteTest : public ProfileTest, public ::testing::WithParamInterface<WriteCase> { };

TEST_P(ProfileWriteTest, WritesExactBytes)
{
    const WriteCase& c = GetParam();
    if (c.Before)
        Put(*c.Before);
    EXPECT_TRUE(WritePrivateProfileStringA(c.Section, c.Key, c.Value, m_File));
    EXPECT_EQ(Contents(), c.After);
    // Neither a temporary file nor the lock may stay beside the settings file once the call
    // returns.
    EXPECT_TRUE(OtherFiles().isEmpty()) << OtherFiles().join(", ").toStdString();
}

// A replaced line keeps its indent and the spelling of its key, loses blanks before '=' and takes
// the value as given: "  col_size = 12 " with " 128" becomes "  col_size= 128". A new key goes
// below the last key of the section, or below the header if there is none, and so above trailing
// comments and blank lines. The written line ends in CR LF even between LF lines, and a missing
// break before an added line is supplied.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileWriteTest,
    ::testing::Values(
        WriteCase { "NewFile", std::nullopt, "Section", "IMG_PATH", "/home/u", "[Section]\r\nIMG_PATH=/home/u\r\n" },
        WriteCase { "EmptyFile", "", "S", "k", "v", "[S]\r\nk=v\r\n" },
        WriteCase { "ReplacesInPlaceKeepingSpelling",
            "; notes\r\n[SECTION]\r\n  col_size = 12 \r\nOther=1\r\n[Foreign]\r\nCol_Size=3\r\n", "Section", "Col_Size",
            " 128", "; notes\r\n[SECTION]\r\n  col_size= 128\r\nOther=1\r\n[Foreign]\r\nCol_Size=3\r\n" },
        WriteCase { "ReplacesFirstDuplicateKey", "[S]\r\nk=1\r\nk=2\r\n", "S", "K", "3", "[S]\r\nk=3\r\nk=2\r\n" },
        WriteCase { "WritesFirstDuplicateSection", "[S]\r\na=1\r\n[S]\r\nk=2\r\n", "S", "k", "3",
            "[S]\r\na=1\r\nk=3\r\n[S]\r\nk=2\r\n" },
        WriteCase { "AddsKeyAfterLastLineOfSection", "[S]\r\na=1\r\n; about T\r\n\r\n[T]\r\nb=2\r\n", "S", "k", "v",
            "[S]\r\na=1\r\nk=v\r\n; about T\r\n\r\n[T]\r\nb=2\r\n" },
        WriteCase { "AddsKeyToHeaderAtEndWithoutBreak", "[S]", "S", "k", "v", "[S]\r\nk=v\r\n" },
        WriteCase { "AddsKeyAfterLineWithoutBreak", "[S]\r\na=1", "S", "k", "v", "[S]\r\na=1\r\nk=v\r\n" },
        WriteCase { "ReplacesLineWithoutBreak", "[S]\r\nk=old", "S", "k", "new", "[S]\r\nk=new\r\n" },
        WriteCase { "AddsSectionAtEnd", "[A]\r\nx=1\r\n\r\n", "S", "k", "v", "[A]\r\nx=1\r\n\r\n[S]\r\nk=v\r\n" },
        WriteCase { "AddsSectionAfterLineWithoutBreak", "[A]\r\nx=1", "S", "k", "v", "[A]\r\nx=1\r\n[S]\r\nk=v\r\n" },
        WriteCase { "KeepsLfLines", "[S]\nk=1\nx=2\n", "S", "k", "3", "[S]\nk=3\r\nx=2\n" },
        WriteCase { "KeepsBom", "\xEF\xBB\xBF[S]\r\nk=1\r\n", "S", "k", "2", "\xEF\xBB\xBF[S]\r\nk=2\r\n" },
        WriteCase { "KeyGoesBeforeTrailingComments", "[S]\r\n;k=1\r\n", "S", "k", "2", "[S]\r\nk=2\r\n;k=1\r\n" },
        WriteCase { "EmptyValue", "[S]\r\nk=1\r\n", "S", "k", "", "[S]\r\nk=\r\n" },
        WriteCase { "WrittenLineEndsInCrLf", "[S]\r\nk=1\n", "S", "k", "1", "[S]\r\nk=1\r\n" },
        // Every byte but the line written stays, in whatever encoding; that
        // line is in the file's own.
        WriteCase { "Cp932KeptAsItWas", kCp932File, "Section", "Col_Size", " 64", kCp932File + "Col_Size= 64\r\n" },
        WriteCase { "Cp932ValueInCp932", kCp932File, "Section", "IMG_PATH", "D:\\画像",
            "[Section]\r\n; \x83\x52\x83\x81\x83\x93\x83\x67\r\nIMG_PATH=D:\\\x89\xE6\x91\x9C\r\n" },
        WriteCase { "Cp932CannotHoldEmoji", kCp932File, "Section", "IMG_PATH", "/\xF0\x9F\x98\x80",
            "[Section]\r\n; \x83\x52\x83\x81\x83\x93\x83\x67\r\nIMG_PATH=/?\r\n" },
        WriteCase { "UndecodableBytesKept", "[Other]\r\nx=\x80\xFF\xFE\r\n[S]\r\nk=1\r\n", "S", "k", "2",
            "[Other]\r\nx=\x80\xFF\xFE\r\n[S]\r\nk=2\r\n" },
        WriteCase { "BrokenUtf8AfterBomKept", "\xEF\xBB\xBF[T]\r\nx=\xFF\xC3\r\n[S]\r\nk=1\r\n", "S", "k", "あ",
            "\xEF\xBB\xBF[T]\r\nx=\xFF\xC3\r\n[S]\r\nk=あ\r\n" },
        WriteCase { "Cp932SectionNameWithBracketByte", "[\x95\x5C]\r\nk=\x83\x5D\r\n", "表", "k", "v",
            "[\x95\x5C]\r\nk=v\r\n" }),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(ProfileTest, RefusesTextsThatBreakLines)
{
    Put("[S]\r\nk=1\r\n");
    // Each of these would put a line break into the file and so could start a line or a section of
    // its own: "a\r\n[T]" would open section T.
    for (auto [section, key, value] : { std::tuple { "S", "k", "a\r\n[T]" }, std::tuple { "S", "k", "a\nb" },
             std::tuple { "S", "k\r", "1" }, std::tuple { "S]\n[T", "k", "1" } }) {
        EXPECT_FALSE(WritePrivateProfileStringA(section, key, value, m_File)) << value;
    }
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", std::string_view("a\0b", 3), m_File));
    EXPECT_EQ(Contents(), "[S]\r\nk=1\r\n");
}

TEST_F(ProfileTest, ReadOnlyFileIsLeftAlone)
{
    Put("[S]\r\nk=1\r\n");
    // Replacing a file by renaming needs write access to the folder and not to the file, so the
    // file's own mode has to count. The refusal is expected for root too.
    QFile::setPermissions(QString::fromStdString(m_File), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "2", m_File));
    EXPECT_EQ(Contents(), "[S]\r\nk=1\r\n");
    EXPECT_TRUE(OtherFiles().isEmpty());
}

TEST_F(ProfileTest, UnreadableFileIsNotReplaced)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Put("[S]\r\nk=1\r\n");
    // The file can be written but not read. Its other lines are then unknown, and a save would
    // lose them.
    QFile::setPermissions(QString::fromStdString(m_File), QFile::WriteOwner);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "2", m_File));
    QFile::setPermissions(QString::fromStdString(m_File), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(Contents(), "[S]\r\nk=1\r\n");
}

TEST_F(ProfileTest, FolderThatCannotHoldFilesFails)
{
    Put("not a folder");
    const std::string inside = m_File + "/test.ini";
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "1", inside));
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "d", 256, inside), "d");
    EXPECT_EQ(Contents(), "not a folder");
}

TEST_F(ProfileTest, ReadOnlyFolderIsLeftAlone)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into every folder";
    Put("[S]\r\nk=1\r\n");
    // Without write access to the folder no file can be made, renamed or removed in it, though the
    // settings file itself stays writable.
    QFile::setPermissions(m_Dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "2", m_File));
    // Needed before the fixture goes, as QTemporaryDir cannot delete the file from a folder
    // without write access.
    QFile::setPermissions(m_Dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(Contents(), "[S]\r\nk=1\r\n");
}

// The file size limit makes the write fail part-way, as a full disk does.
class FileSizeLimit {
public:
    // Lowers the soft limit and leaves the hard one, so the destructor can raise it again without
    // special rights. The limit holds for the whole process, and other files written meanwhile
    // fall under it too.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_Old);
        rlimit limit = m_Old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_Old); }

private:
    rlimit m_Old {};
};

const std::string kOldFile = "; kept\r\n[S]\r\nk=old\r\n[T]\r\nx=1\r\n";

TEST_F(ProfileTest, FullDiskKeepsOldFile)
{
    Put(kOldFile);
    // Ignored, the signal no longer ends the process, and a write past the limit fails with EFBIG
    // instead, which the save has to notice.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    {
        // 4096 bytes are too few for the value's 10000. The block lifts the limit before the
        // signal gets its old handling back.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(WritePrivateProfileStringA("S", "k", std::string(10000, 'x'), m_File));
    }
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(Contents() == kOldFile) << Contents().size() << " bytes";
    EXPECT_TRUE(OtherFiles().isEmpty()) << OtherFiles().join(", ").toStdString();
}

TEST_F(ProfileTest, CrashDuringWriteKeepsOldFile)
{
    Put(kOldFile);
    // The statement runs in a child process, so limit and signal do not touch this one, but both
    // see the same folder. _Exit(0) is reached if the write gets through, and the check for
    // SIGXFSZ then fails.
    EXPECT_EXIT(
        {
            rlimit noCore {};
            setrlimit(RLIMIT_CORE, &noCore);
            FileSizeLimit limit(4096); // the default action of SIGXFSZ ends the process mid-write
            WritePrivateProfileStringA("S", "k", std::string(10000, 'x'), m_File);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGXFSZ), "");
    // Files left over are not looked for here, since a killed process cannot clear up after
    // itself.
    EXPECT_TRUE(Contents() == kOldFile) << Contents().size() << " bytes";
    EXPECT_EQ(Read("S", "k"), "old");
}

bool SameName(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Random files: reading never fails, and a write changes the one value it
// writes and nothing else that can be read.
TEST_F(ProfileTest, RandomFilesWriteOnlyTheirKey)
{
    // "S" and "s" name one section and "k" and "K" one key, so a write through one spelling has to
    // show through the other.
    const std::vector<std::string> sections = { "S", "s", "T", "表" };
    const std::vector<std::string> keys = { "k", "K", "x", "ポ" };
    // Signs that shape lines and sections, mixed with single bytes of encoded characters. Drawn
    // one at a time they give whole, broken and mixed encodings.
    const std::string alphabet = "[]=; \t\r\n\"'ST sktxK\x82\xA0\x83\x5D\x95\x5C\xE3\x81\x82\xEF\xBB\xBF\x80\xFF";
    // A fixed seed, and plain remainders instead of a library distribution, give the same files on
    // every run and platform.
    std::mt19937 random(20261220);
    auto pick = [&](const auto& items) { return items[random() % items.size()]; };

    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const int lines = static_cast<int>(random() % 12);
        for (int l = 0; l < lines; ++l) {
            const int length = static_cast<int>(random() % 24);
            if (random() % 3 == 0)
                bytes.append("[").append(pick(sections)).append("]");
            else if (random() % 2 == 0)
                bytes.append(pick(keys)).append("=");
            for (int i = 0; i < length; ++i)
                bytes += alphabet[random() % alphabet.size()];
            if (random() % 4 != 0)
                bytes += "\r\n";
        }
        Put(bytes);

        std::map<std::pair<std::string, std::string>, std::string> before;
        for (const auto& s : sections)
            for (const auto& k : keys)
                before[{ s, k }] = Read(s, k);

        const std::string section = pick(sections);
        const std::string key = pick(keys);
        std::string value = std::to_string(round);
        value.append(round % 2 ? "あ =x" : "v");
        ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, m_File));

        // Only the bytes of one line are replaced (or a line added).
        const std::string after = Contents();
        // Common start and end are stripped to find what the write replaced. When "[S]\r\nk=1\r\n"
        // turns into "[S]\r\nk=2\r\n", prefix is 7, suffix is 2 and removed is "1".
        size_t prefix = 0;
        while (prefix < bytes.size() && prefix < after.size() && bytes[prefix] == after[prefix])
            ++prefix;
        size_t suffix = 0;
        // Stops short of the prefix, so that no byte is counted from both ends and the length in
        // substr cannot go below zero.
        while (suffix < bytes.size() - prefix && suffix < after.size() - prefix
            && bytes[bytes.size() - 1 - suffix] == after[after.size() - 1 - suffix])
            ++suffix;
        const std::string removed = bytes.substr(prefix, bytes.size() - prefix - suffix);
        EXPECT_LE(std::count(removed.begin(), removed.end(), '\n'), 1) << "round " << round;

        // A code page 932 file whose only other non-ASCII bytes happen to be
        // valid UTF-8 reads as UTF-8 once an ASCII value replaces its last
        // undecodable line: the bytes kept are then read another way.
        const bool readAnotherWay = !bytes.starts_with("\xEF\xBB\xBF") && !IsValidUtf8(bytes) && IsValidUtf8(after);
        for (const auto& [name, old] : before) {
            const bool written = SameName(name.first, section) && SameName(name.second, key);
            if (written || !readAnotherWay) {
                EXPECT_EQ(Read(name.first, name.second), written ? value : old)
                    << "round " << round << " [" << name.first << "] " << name.second;
            }
        }
        if (HasFailure())
            FAIL() << "file was: " << ::testing::PrintToString(bytes);
    }
}

TEST_F(ProfileTest, ManyEntriesGoInOneReplacement)
{
    Put("; kept\r\n[S]\r\nb=old\r\n");
    struct stat first { };
    ASSERT_EQ(::stat(m_File.c_str(), &first), 0);
    // b is there already and is replaced in place. a is new and goes below the section's last key,
    // so it ends up after b; section T is added at the end.
    const ProfileString entries[] = { { "S", "a", "1" }, { "S", "b", "2" }, { "T", "c", "3" } };
    EXPECT_TRUE(WritePrivateProfileStrings(entries, m_File));
    EXPECT_EQ(Contents(), "; kept\r\n[S]\r\nb=2\r\na=1\r\n[T]\r\nc=3\r\n");
    EXPECT_TRUE(OtherFiles().isEmpty()) << OtherFiles().join(", ").toStdString();

    // An entry that would break the lines is left out, and said so.
    const ProfileString broken[] = { { "S", "a", "x\ny" }, { "S", "b", "4" } };
    // False although b is written: the result tells that not every entry got in, not that the file
    // is unchanged.
    EXPECT_FALSE(WritePrivateProfileStrings(broken, m_File));
    EXPECT_EQ(Contents(), "; kept\r\n[S]\r\nb=4\r\na=1\r\n[T]\r\nc=3\r\n");
}

// A name that exists but cannot be read is told apart from no file at all,
// and is never written over.
TEST_F(ProfileTest, FilesThatCannotBeReadAreNamedAndKept)
{
    const QString folder = m_Dir.path();
    auto link = [&](const char* target, const char* name) {
        EXPECT_EQ(::symlink(target, (folder + "/" + name).toUtf8().constData()), 0) << name;
        return (folder + "/" + name).toStdString();
    };
    // No file is no problem: an empty text stands for that as well as for a readable file.
    EXPECT_EQ(ProfileReadProblem(m_File), "");
    Put("[S]\r\nk=1\r\n");
    EXPECT_EQ(ProfileReadProblem(m_File), "");

    // Opening a FIFO to read waits until a writer comes, so a plain open would hang here rather
    // than fail.
    ASSERT_EQ(::mkfifo((folder + "/fifo").toUtf8().constData(), 0600), 0);
    ASSERT_TRUE(QDir(folder).mkdir("folder"));
    const struct {
        std::string Name;
        std::string Problem;
    } cases[] = {
        { link("nowhere", "dangling"), "dangling symbolic link" },
        { link("loop", "loop"), std::strerror(ELOOP) },
        { (folder + "/folder").toStdString(), std::strerror(EISDIR) },
        { (folder + "/fifo").toStdString(), "not a regular file" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProfileReadProblem(c.Name), c.Problem) << c.Name;
        EXPECT_EQ(GetPrivateProfileStringA("S", "k", "d", 256, c.Name), "d") << c.Name;
        EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "2", c.Name)) << c.Name;
    }
    EXPECT_FALSE(QFileInfo::exists(folder + "/nowhere")) << "the link's target is not made";
    EXPECT_TRUE(QFileInfo(folder + "/dangling").isSymLink());

    // A link that can be followed is read and written through.
    const std::string through = link("test.ini", "through");
    // The file behind the link changes and the link stays one. Renaming a new file onto the link's
    // own name would put a plain file in its place.
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "3", through));
    EXPECT_EQ(Contents(), "[S]\r\nk=3\r\n");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(through)).isSymLink());
}

TEST_F(ProfileTest, UnreadableFileIsNamed)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Put("[S]\r\nk=1\r\n");
    QFile::setPermissions(QString::fromStdString(m_File), QFile::WriteOwner);
    EXPECT_EQ(ProfileReadProblem(m_File), std::strerror(EACCES));
}

// What standard error gets while `run` runs.
std::string StandardError(const std::function<void()>& run)
{
    // Text buffered earlier still goes to the real standard error; the flush after run sends the
    // captured text before the switch back.
    std::fflush(stderr);
    // mkstemp writes the final name over the X's, so this must be an array that can be changed.
    // The name is removed at once and the file lives on through its descriptor, so nothing is left
    // to delete.
    char name[] = "/tmp/mozarina-stderr-XXXXXX";
    const int capture = ::mkstemp(name);
    EXPECT_GE(capture, 0);
    ::unlink(name);
    const int saved = ::dup(2);
    ::dup2(capture, 2);
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text(4096, '\0');
    // Reads from offset 0, since the writes moved the shared position to the end. An error gives 0
    // bytes, and text past 4096 bytes is cut.
    text.resize(size_t(std::max<ssize_t>(::pread(capture, text.data(), text.size(), 0), 0)));
    ::close(capture);
    return text;
}

// Whatever stands at the lock's name, the save happens: through the lock
// where it can still be taken, else without it, saying so in one line.
TEST_F(ProfileTest, ALockThatCannotBeUsedNeverStopsASave)
{
    const std::string lock = m_File + ".lock";
    const std::string elsewhere = m_Dir.filePath("elsewhere").toStdString();
    // Puts one kind of obstacle at the lock's name. Usable tells whether the save can still lock
    // through it or has to go on without and say so.
    struct Case {
        const char* Name;
        std::function<bool()> Put; // false: cannot be made here
        bool Usable; // the lock is still taken: nothing said
    };
    const Case cases[] = {
        { "a link to a file",
            [&] {
                Put(elsewhere, "kept");
                return ::symlink(elsewhere.c_str(), lock.c_str()) == 0;
            },
            false },
        { "a link that leads nowhere", [&] { return ::symlink(elsewhere.c_str(), lock.c_str()) == 0; }, false },
        { "a folder", [&] { return ::mkdir(lock.c_str(), 0700) == 0; }, false },
        { "a FIFO", [&] { return ::mkfifo(lock.c_str(), 0600) == 0; }, false },
        { "a read-only lock left behind",
            [&] {
                Put(lock, "");
                return ::chmod(lock.c_str(), 0444) == 0;
            },
            true },
        { "another user's lock left behind",
            [&] {
                Put(lock, "");
                return ::geteuid() == 0 && ::chown(lock.c_str(), 12345, 12345) == 0 && ::chmod(lock.c_str(), 0644) == 0;
            },
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Put("[S]\r\nk=1\r\n");
        // The first row leaves this file behind; without removing it the next link would not lead
        // nowhere.
        QFile::remove(QString::fromStdString(elsewhere));
        if (!c.Put())
            continue;
        bool saved = false;
        const std::string said = StandardError([&] { saved = WritePrivateProfileStringA("S", "k", "2", m_File); });
        EXPECT_TRUE(saved);
        EXPECT_EQ(Contents(), "[S]\r\nk=2\r\n");
        if (c.Usable) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_NE(said.find(lock + ": cannot be used as a lock ("), std::string::npos) << said;
        }
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(elsewhere)) && Contents(elsewhere) != "kept")
            << "written through the link";
        if (std::string(c.Name) == "a link that leads nowhere") {
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(elsewhere))) << "its target made";
        }
        ::rmdir(lock.c_str());
        ::unlink(lock.c_str());
    }
}

// Two processes saving the same file at once: each one's own key ends at its
// last value, and every other line survives. A third reads all the while
// and never finds the file missing.
TEST_F(ProfileTest, ConcurrentWritersLoseNothing)
{
    const std::string kept = "; notes\r\n[Other]\r\nx=1\r\n\r\n[S]\r\n";
    Put(kept);
    constexpr int kSaves = 100;
    std::vector<pid_t> writers;
    for (const char* key : { "a", "b" }) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child works in a copy of the test process and has to leave by _Exit: a normal return
        // would go on with the test and delete the folder the others still use.
        if (pid == 0) {
            bool ok = true;
            for (int i = 1; i <= kSaves; ++i) {
                // The call stands left of &&, so saving goes on after a failure and ok remembers
                // it.
                ok = WritePrivateProfileStringA("S", key, std::to_string(i), m_File) && ok;
                // Nobody else writes this key: another's stale copy would undo it.
                ok = GetPrivateProfileStringA("S", key, "", 256, m_File) == std::to_string(i) && ok;
            }
            std::_Exit(ok ? 0 : 1);
        }
        writers.push_back(pid);
    }
    int readsMissing = 0;
    int reads = 0;
    for (bool running = true; running;) {
        // x is in a section neither writer touches, so a reading other than "1" means that the
        // file was missing or incomplete at that moment.
        readsMissing += GetPrivateProfileStringA("Other", "x", "<missing>", 256, m_File) != "1";
        ++reads;
        running = false;
        for (pid_t pid : writers)
            running = running || ::waitpid(pid, nullptr, WNOHANG) == 0;
    }
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed or was undone";
    }
    EXPECT_EQ(readsMissing, 0) << "of " << reads << " reads";
    const std::string now = Contents();
    // Which key comes first depends on who saved first. Both at 100 means that neither writer put
    // back an older copy over the other's last value.
    EXPECT_TRUE(now == kept + "a=100\r\nb=100\r\n" || now == kept + "b=100\r\na=100\r\n") << now;
    EXPECT_TRUE(OtherFiles().isEmpty()) << OtherFiles().join(", ").toStdString();
}

} // namespace
} // namespace mozarina
