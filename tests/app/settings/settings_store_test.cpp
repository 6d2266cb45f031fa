/*
 * Checks how the settings are read from and written to the ini file, beside the program or in the
 * user's configuration folder, together with the path and number helpers this rests on. The first
 * tests run the helpers over tables of cases; the later ones share a fixture that makes an
 * application folder in a temporary directory, puts raw bytes into its settings file and calls
 * LoadSettings or SaveSettings on it. Saves are mostly judged by the exact bytes left behind, so
 * blanks, line ends and order count. Two tests fork a child that saves without end, to see that a
 * kill or a reader meets one whole state.
 */
#include "settings_store.h"

#include "platform/rounding.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace mozarina {

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

TEST(FolderOfPathTest, SplitsAtTheLastSeparator)
{
    struct Case {
        const char* Path;
        PathStyle Style;
        const char* Folder;
    };
    // The style decides what separates. Under Windows it is the backslash, or the colon after a
    // drive, so "C:/Pictures/cat.bmp" is cut at its colon and gives "C:". Under Posix it is the
    // slash alone, and "a:b\c.bmp" is one plain name. The Posix root keeps its slash, while
    // "C:\cat.bmp" loses its backslash.
    const Case cases[] = {
        { "C:\\Pictures\\cat.bmp", PathStyle::Windows, "C:\\Pictures" },
        { "C:\\cat.bmp", PathStyle::Windows, "C:" },
        { "\\\\server\\share\\cat.bmp", PathStyle::Windows, "\\\\server\\share" },
        { "C:cat.bmp", PathStyle::Windows, "C:" },
        { "cat.bmp", PathStyle::Windows, "" },
        { "C:\\画像\\ねこ.jpg", PathStyle::Windows, "C:\\画像" },
        { "C:/Pictures/cat.bmp", PathStyle::Windows, "C:" },
        { "/home/u/cat.bmp", PathStyle::Posix, "/home/u" },
        { "/cat.bmp", PathStyle::Posix, "/" },
        { "cat.bmp", PathStyle::Posix, "" },
        { "", PathStyle::Posix, "" },
        { "/home/u/画像/ねこ.jpg", PathStyle::Posix, "/home/u/画像" },
        { "/home/u/a:b\\c.bmp", PathStyle::Posix, "/home/u" },
        { "C:\\cat.bmp", PathStyle::Posix, "" },
        { "u/cat.bmp", PathStyle::Posix, "u" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FolderOfPath(QString::fromUtf8(c.Path), c.Style), QString::fromUtf8(c.Folder)) << c.Path;
}

TEST(AddBackslashTest, EndsInOneSeparator)
{
    // Blanks at the end are dropped before the separator is considered: "/tmp/ " gives "/tmp/" and
    // not a doubled one. Blanks inside a name stay, and an empty path becomes the root.
    const std::pair<const char*, const char*> cases[] = {
        { "", "/" },
        { "/", "/" },
        { "/tmp", "/tmp/" },
        { "/tmp/", "/tmp/" },
        { "/tmp  ", "/tmp/" },
        { "/tmp/ ", "/tmp/" },
        { "/a b", "/a b/" },
    };
    for (auto [path, expected] : cases)
        EXPECT_EQ(AddBackslash(path), expected) << path;
}

TEST(SettingsFilePathTest, JoinsOnce)
{
    // The second case is the one that could go wrong: the root already ends in a separator and
    // must not give two.
    EXPECT_EQ(SettingsFilePath("/opt/mozarina"), QString::fromUtf8("/opt/mozarina/モザリナ.ini"));
    EXPECT_EQ(SettingsFilePath("/"), QString::fromUtf8("/モザリナ.ini"));
}

TEST(ApplicationFolderTest, IsTheFolderOfThisProgram)
{
    const QString folder = ApplicationFolder();
    // The test looks for its own executable, so this name has to follow any renaming of the test
    // program.
    EXPECT_TRUE(QFile::exists(folder + "/settings_store_test")) << folder.toStdString();
    EXPECT_FALSE(folder.endsWith('/'));
}

TEST(NumberTextTest, NonNegativeNumbersCarryABlank)
{
    // The blank stands where a minus sign would, which is why the saved lines read "Col_Size= 128"
    // but "Font_Size=-1". INT32_MIN is included because it has no positive counterpart to negate
    // to.
    EXPECT_EQ(NumberText(128), " 128");
    EXPECT_EQ(NumberText(0), " 0");
    EXPECT_EQ(NumberText(-5), "-5");
    EXPECT_EQ(NumberText(INT32_MIN), "-2147483648");
}

TEST(TextToInt32Test, ReadsStoredNumbers)
{
    struct Case {
        const char* Text;
        const char* Separator;
        // Nothing means that the whole text is refused. A number is not taken from the front of a
        // longer text: "12abc" gives nothing, not 12.
        std::optional<int32_t> Value;
    };
    // Fractions round to the nearest number and ties go to the even one: 12.5 gives 12, 13.5 gives
    // 14, 12.5000001 gives 13. The range applies after rounding, so 2147483647.4 fits, while
    // 2147483647.5 rounds to 2147483648 and is refused; -2147483648.5 rounds to the even
    // -2147483648 and still fits. Just the separator passed in counts, hence "12,5" is refused
    // with a point.
    const Case cases[] = {
        { " 128", ".", 128 },
        { "128", ".", 128 },
        { "  128 \t", ".", 128 },
        { "+7", ".", 7 },
        { "-5", ".", -5 },
        { "007", ".", 7 },
        { "12.5", ".", 12 },
        { "13.5", ".", 14 },
        { "-12.5", ".", -12 },
        { "0.5", ".", 0 },
        { "12.5000001", ".", 13 },
        { "12.4999", ".", 12 },
        { ".5", ".", 0 },
        { "12.", ".", 12 },
        { "12,5", ",", 12 },
        { "13.5", ",", 14 },
        { "12,5", ".", std::nullopt },
        { "2147483647", ".", INT32_MAX },
        { "-2147483648", ".", INT32_MIN },
        { "2147483647.4", ".", INT32_MAX },
        { "-2147483648.5", ".", INT32_MIN },
        { "2147483647.5", ".", std::nullopt },
        { "2147483648", ".", std::nullopt },
        { "-2147483649", ".", std::nullopt },
        { "99999999999999999999999", ".", std::nullopt },
        { "abc", ".", std::nullopt },
        { "", ".", std::nullopt },
        { " ", ".", std::nullopt },
        { ".", ".", std::nullopt },
        { "-", ".", std::nullopt },
        { "12abc", ".", std::nullopt },
        { "1 2", ".", std::nullopt },
        { "- 5", ".", std::nullopt },
        { "1.2.3", ".", std::nullopt },
        { "1e3", ".", std::nullopt },
        { "0x10", ".", std::nullopt },
        { "nan", ".", std::nullopt },
        { "inf", ".", std::nullopt },
        { "１２", ".", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextToInt32(QString::fromUtf8(c.Text), c.Separator), c.Value) << '"' << c.Text << '"';
}

// An application folder in a temporary directory, with a few things for
// IMG_PATH to name.
class SettingsTest : public ::testing::Test {
protected:
    // Members are initialised in this order, and each of the paths below is built from an earlier
    // one, so m_Temp must stay first and m_File after m_App.
    QTemporaryDir m_Temp;
    QString m_App = m_Temp.filePath("app");
    QString m_Pictures = m_Temp.filePath("画像");
    QString m_File = SettingsFilePath(m_App);

    void SetUp() override
    {
        // The environment belongs to the whole process and one test below leaves a different value
        // in it, so it is set anew for every test of the fixture.
        qputenv("XDG_CONFIG_HOME", m_Temp.filePath("config").toUtf8());
        ASSERT_TRUE(QDir().mkpath(m_App));
        ASSERT_TRUE(QDir().mkpath(m_Pictures));
        Put(m_Temp.filePath("cat.bmp"), "BM");
    }

    // Bytes go out untranslated, so "\r\n" and invalid sequences land as given. A failed ASSERT
    // leaves just this function; the caller goes on with the failure recorded.
    static void Put(const QString& name, const std::string& bytes)
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    static std::string Contents(const QString& name)
    {
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly))
            return "<missing>";
        return f.readAll().toStdString();
    }
    // The settings file with $TEMP standing for the temporary directory.
    void PutSettings(std::string text) const
    {
        // Each replacement searches from the start again, which ends because the temporary path
        // does not itself contain the mark. The 5 is the length of "$TEMP".
        const std::string root = m_Temp.path().toStdString();
        for (size_t at; (at = text.find("$TEMP")) != std::string::npos;)
            text.replace(at, 5, root);
        Put(m_File, text);
    }
    // A child process saving (app, 10, 3) and (pictures, 20, 4) by turns
    // until killed.
    pid_t SaveBackAndForth() const
    {
        // The child never leaves this function; the parent gets its pid, or a negative number when
        // the fork failed. The caller must check that before the kill, as kill with -1 signals
        // every process it may reach, and must reap the child afterwards.
        const pid_t pid = fork();
        if (pid != 0)
            return pid;
        AppState state;
        for (bool second = true;; second = !second) {
            // The folder and both numbers switch together, so any mixture of the two sets can be
            // recognised. The first save of a child is the pictures set.
            state.LastFolder = second ? m_Pictures : m_App;
            SaveSettings(state, second ? 20 : 10, second ? 4 : 3, m_App);
        }
    }
    AppState Load() const
    {
        // A fresh state each time, so whatever the file does not settle shows as a default or as
        // the state's starting zero.
        AppState state;
        LoadSettings(state, m_App);
        return state;
    }
};

struct LoadCase {
    const char* Name;
    std::optional<std::string> File; // nothing: no settings file
    const char* LastFolder; // "app", or a path below $TEMP
    int32_t Columns;
    int32_t FontSize;
};

class LoadSettingsTest : public SettingsTest, public ::testing::WithParamInterface<LoadCase> { };

TEST_P(LoadSettingsTest, ReadsValuesWithDefaults)
{
    const LoadCase& c = GetParam();
    // Without a value no file is written at all, which differs from the EmptyFile row, where a
    // file of no bytes is there.
    if (c.File)
        PutSettings(*c.File);
    const AppState state = Load();
    const QString folder = QString::fromUtf8(c.LastFolder);
    EXPECT_EQ(state.LastFolder, folder == "app" ? m_App : QString(folder).replace("$TEMP", m_Temp.path()));
    EXPECT_EQ(state.Columns, c.Columns);
    EXPECT_EQ(state.FontSizeSetting, c.FontSize);
}

// The rows separate two outcomes. A key that is absent or has an empty value gives the default,
// 128 or 5; a value that is present but no readable number leaves what the state held, 0 in a
// fresh one. No range is applied, so -3 and 400 pass through. Garbage is given with its length
// because a plain C string would end at its first zero byte.
INSTANTIATE_TEST_SUITE_P(Cases, LoadSettingsTest,
    ::testing::Values(LoadCase { "FirstStart", std::nullopt, "app", 128, 5 },
        LoadCase {
            "AsWritten", "[Section]\r\nIMG_PATH=$TEMP/画像\r\nCol_Size= 64\r\nFont_Size= 9\r\n", "$TEMP/画像", 64, 9 },
        LoadCase { "WithoutBlank", "[Section]\r\nCol_Size=128\r\nFont_Size=7\r\n", "app", 128, 7 },
        LoadCase { "NotANumberLeavesZero", "[Section]\r\nCol_Size=abc\r\nFont_Size=x1\r\n", "app", 0, 0 },
        LoadCase { "TieGoesDown", "[Section]\r\nCol_Size=12.5\r\n", "app", 12, 5 },
        LoadCase { "TieGoesUp", "[Section]\r\nCol_Size=13.5\r\n", "app", 14, 5 },
        LoadCase { "OutOfRangeLeavesZero", "[Section]\r\nCol_Size=99999999999\r\n", "app", 0, 5 },
        LoadCase { "NoRangeApplied", "[Section]\r\nCol_Size=-3\r\nFont_Size= 400\r\n", "app", -3, 400 },
        LoadCase { "EmptyValueGivesDefault", "[Section]\r\nCol_Size=\r\nFont_Size=\r\n", "app", 128, 5 },
        LoadCase { "QuotedNumber", "[Section]\r\nCol_Size=\" 42\"\r\n", "app", 42, 5 },
        LoadCase { "NamesIgnoreCase", "[section]\r\nimg_path=$TEMP/画像\r\nCOL_SIZE=10\r\n", "$TEMP/画像", 10, 5 },
        LoadCase { "FolderKeptAsRead", "[Section]\r\nIMG_PATH=$TEMP/画像/\r\n", "$TEMP/画像/", 128, 5 },
        LoadCase { "RootFolder", "[Section]\r\nIMG_PATH=/\r\n", "/", 128, 5 },
        LoadCase { "FolderNamesAFile", "[Section]\r\nIMG_PATH=$TEMP/cat.bmp\r\n", "app", 128, 5 },
        LoadCase { "FolderMissing", "[Section]\r\nIMG_PATH=$TEMP/gone\r\n", "app", 128, 5 },
        LoadCase { "WindowsDriveIsNoFolderHere", "[Section]\r\nIMG_PATH=C:\r\n", "app", 128, 5 },
        LoadCase {
            "Cp932File", "[Section]\r\nIMG_PATH=$TEMP/\x89\xE6\x91\x9C\r\nCol_Size= 80\r\n", "$TEMP/画像", 80, 5 },
        LoadCase { "Bom", "\xEF\xBB\xBF[Section]\r\nCol_Size= 81\r\n", "app", 81, 5 },
        LoadCase { "EmptyFile", "", "app", 128, 5 },
        LoadCase { "LinesWithoutEquals", "[Section]\r\nCol_Size 12\r\nFont_Size\r\n", "app", 128, 5 },
        LoadCase { "MissingSection", "[Other]\r\nCol_Size= 12\r\n", "app", 128, 5 },
        LoadCase { "KeysOutsideSection", "Col_Size= 12\r\n[Section]\r\n", "app", 128, 5 },
        LoadCase { "Garbage", std::string("\x00\xFF\xFE[\x80=\n\r\x81\x00", 11), "app", 128, 5 }),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(SettingsTest, NumberThatCannotBeReadKeepsEarlierValue)
{
    PutSettings("[Section]\r\nCol_Size=abc\r\nFont_Size=-\r\n");
    AppState state;
    // Starting from numbers other than zero shows that an unreadable value is left alone; with a
    // fresh state, as in the table above, that looks the same as being set to 0.
    state.Columns = 77;
    state.FontSizeSetting = 9;
    LoadSettings(state, m_App);
    EXPECT_EQ(state.Columns, 77);
    EXPECT_EQ(state.FontSizeSetting, 9);
}

// A folder path whose first 255 bytes name an existing folder: those 255
// bytes are what is tested and kept, and a character is never split.
TEST_F(SettingsTest, LongFolderIsCutAt255Bytes)
{
    for (const std::string tail : { "a", "あ" }) {
        const std::string base = m_Temp.path().toStdString() + "/";
        // With "あ" (3 bytes) the 255th byte falls inside the first one.
        const size_t room = (tail == "a" ? 255 : 253) - base.size();
        // The folder's path is 255 bytes long for "a" and 253 for "あ". In the second case the next
        // character fills bytes 254 to 256, a cut at 255 would keep two of its three bytes, and
        // the whole character has to go, leaving the 253 bytes that exist.
        const std::string folder = base + std::string(room, 'd');
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        std::string stored = folder;
        while (stored.size() < 300)
            stored += tail;
        PutSettings("[Section]\r\nIMG_PATH=" + stored + "\r\n");
        EXPECT_EQ(Load().LastFolder.toStdString(), folder) << tail;
    }
}

TEST_F(SettingsTest, HugeFileLoads)
{
    // The wanted section comes after 50 MB of others, so the whole file has to be searched to find
    // it. The fixed seed gives the same bytes on every run.
    std::string text;
    text.reserve(51 << 20);
    std::mt19937 random(3);
    while (text.size() < (50u << 20)) {
        text += "[Noise]\r\nkey";
        text += std::to_string(random());
        text += "=";
        text.append(100, 'x');
        text += "\r\n";
    }
    text += "[Section]\r\nCol_Size= 99\r\n";
    PutSettings(text);
    EXPECT_EQ(Load().Columns, 99);

    // The same length again, now as random bytes: the load must come back with the defaults.
    for (char& c : text)
        c = static_cast<char>(random());
    PutSettings(text);
    const AppState state = Load();
    EXPECT_EQ(state.Columns, 128);
    EXPECT_EQ(state.LastFolder, m_App);
}

TEST_F(SettingsTest, FreshFileHasExactBytes)
{
    AppState state = Load();
    SaveSettings(state, NarrowTo16(state.Columns), NarrowTo16(state.FontSizeSetting), m_App);
    EXPECT_EQ(
        Contents(m_File), "[Section]\r\nIMG_PATH=" + m_App.toStdString() + "\r\nCol_Size= 128\r\nFont_Size= 5\r\n");
}

TEST_F(SettingsTest, SavedValuesLoadAgain)
{
    AppState state;
    state.LastFolder = m_Pictures;
    // The numbers differ from the defaults 128 and 5, so a load that fell back to those would be
    // noticed.
    SaveSettings(state, 300, 12, m_App);
    EXPECT_EQ(Contents(m_File),
        "[Section]\r\nIMG_PATH=" + m_Pictures.toStdString() + "\r\nCol_Size= 300\r\nFont_Size= 12\r\n");
    const AppState loaded = Load();
    EXPECT_EQ(loaded.LastFolder, m_Pictures);
    EXPECT_EQ(loaded.Columns, 300);
    EXPECT_EQ(loaded.FontSizeSetting, 12);
}

TEST_F(SettingsTest, SaveReplacesInPlaceAndKeepsTheRest)
{
    // Section and key names match whatever their case, and the file's own spelling is kept.
    // "col_size = 7" becomes "col_size= 200": the blank before the equals sign goes, the one after
    // it belongs to the number. The IMG_PATH in [Other] has the same name and must not change.
    PutSettings("; my notes\r\n[Other]\r\nIMG_PATH=/elsewhere\r\n\r\n[SECTION]\r\ncol_size = 7\r\n"
                "img_path=/old\r\nFont_Size=9\r\n\r\n[Last]\r\ny=2\r\n");
    AppState state;
    state.LastFolder = "/new";
    SaveSettings(state, 200, -1, m_App);
    EXPECT_EQ(Contents(m_File),
        "; my notes\r\n[Other]\r\nIMG_PATH=/elsewhere\r\n\r\n[SECTION]\r\ncol_size= 200\r\n"
        "img_path=/new\r\nFont_Size=-1\r\n\r\n[Last]\r\ny=2\r\n");
}

TEST_F(SettingsTest, Cp932FileKeepsItsBytes)
{
    const std::string comment = "; \x83\x52\x83\x81\x83\x93\x83\x67\r\n"; // コメント
    const std::string other = "[Other]\r\nx=\x80\xFF\xFE\r\n"; // no text in any encoding
    PutSettings("[Section]\r\n" + comment + "IMG_PATH=$TEMP/\x89\xE6\x91\x9C\r\nCol_Size= 80\r\n" + other);
    AppState state = Load();
    EXPECT_EQ(state.LastFolder, m_Pictures);
    // The file is no valid UTF-8, so it is taken as code page 932 and the folder goes back in as
    // those bytes. Font_Size was absent and is added at the end of its own section, before
    // [Other].
    SaveSettings(state, 81, 6, m_App);
    EXPECT_EQ(Contents(m_File),
        "[Section]\r\n" + comment + "IMG_PATH=" + m_Temp.path().toStdString()
            + "/\x89\xE6\x91\x9C\r\nCol_Size= 81\r\nFont_Size= 6\r\n" + other);
    EXPECT_EQ(Load().LastFolder, m_Pictures) << "the folder is stored in the file's own encoding";
}

TEST_F(SettingsTest, FolderWithLineBreakIsNotStored)
{
    PutSettings("[Section]\r\nIMG_PATH=$TEMP/画像\r\n");
    AppState state;
    // Written out as it is, this name would put a second [Section] with its own Col_Size into the
    // file. The save leaves the stored folder as it was and still writes the two numbers.
    state.LastFolder = m_Temp.path() + "/a\n[Section]\nCol_Size=1";
    SaveSettings(state, 64, 5, m_App);
    EXPECT_EQ(
        Contents(m_File), "[Section]\r\nIMG_PATH=" + m_Pictures.toStdString() + "\r\nCol_Size= 64\r\nFont_Size= 5\r\n");
}

// Beside the program wherever a file is there or can be, else the user's own.
TEST_F(SettingsTest, FileLivesBesideTheProgramOrInTheUsersFolder)
{
    const QString user = m_Temp.filePath("config/mozarina/モザリナ.ini");
    EXPECT_EQ(UserSettingsFile(), user);
    EXPECT_EQ(SettingsFileFor(m_App), m_File);
    EXPECT_EQ(SettingsFileFor(m_Temp.filePath("cat.bmp")), user) << "no folder";
    EXPECT_EQ(SettingsFileFor(m_Temp.filePath("gone")), user);

    const QString readOnly = m_Temp.filePath("ro");
    ASSERT_TRUE(QDir().mkpath(readOnly));
    // The folder can be entered and listed but not written. This takes a user bound by permission
    // bits; root could write there all the same.
    const QFile::Permissions readAndList = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    QFile::setPermissions(readOnly, readAndList);
    EXPECT_EQ(SettingsFileFor(readOnly), user);
    QFile::setPermissions(readOnly, readAndList | QFile::WriteOwner);
    // The folder is opened for writing just long enough to place the link. It points to nothing,
    // so a check that follows links would miss it, yet the entry counts as a file that is there.
    ASSERT_EQ(::symlink("nowhere", SettingsFilePath(readOnly).toUtf8().constData()), 0);
    QFile::setPermissions(readOnly, readAndList);
    EXPECT_EQ(SettingsFileFor(readOnly), SettingsFilePath(readOnly)) << "a portable copy keeps its own";
    // Made writable again so that the temporary directory can remove its contents.
    QFile::setPermissions(readOnly, readAndList | QFile::WriteOwner);

    // An empty or relative XDG_CONFIG_HOME is passed over, as the XDG base directory rules ask,
    // and ~/.config is used.
    for (const char* base : { "", "relative/path" }) {
        qputenv("XDG_CONFIG_HOME", base);
        EXPECT_EQ(UserSettingsFile(), QDir::homePath() + QString::fromUtf8("/.config/mozarina/モザリナ.ini")) << base;
    }
}

TEST_F(SettingsTest, ReadOnlyProgramFolderSavesInTheUsersFolder)
{
    const QString user = UserSettingsFile();
    QFile::setPermissions(m_App, QFile::ReadOwner | QFile::ExeOwner);
    AppState state = Load();
    state.LastFolder = m_Pictures;
    SaveSettings(state, 64, 7, m_App);
    QFile::setPermissions(m_App, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(QFile::exists(m_File));
    EXPECT_EQ(
        Contents(user), "[Section]\r\nIMG_PATH=" + m_Pictures.toStdString() + "\r\nCol_Size= 64\r\nFont_Size= 7\r\n");
    EXPECT_EQ(QFileInfo(QFileInfo(user).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0)
        << "the folder made is the user's alone";

    // Locked again before loading: with a writable program folder and no file in it the settings
    // would be looked for beside the program, and the load would give the defaults.
    QFile::setPermissions(m_App, QFile::ReadOwner | QFile::ExeOwner);
    const AppState loaded = Load();
    QFile::setPermissions(m_App, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(loaded.LastFolder, m_Pictures);
    EXPECT_EQ(loaded.Columns, 64);
    EXPECT_EQ(loaded.FontSizeSetting, 7);
}

// A settings file that is there but cannot be read is named once on
// standard error; the program goes on with the defaults.
TEST_F(SettingsTest, FileThatCannotBeReadIsReported)
{
    // The second link names itself, so following it ends in ELOOP and the reason is the system's
    // own text; the first has a wording of its own.
    const struct {
        const char* Name;
        const char* Target;
        std::string Reason;
    } cases[] = {
        { "dangling link", "nowhere.ini", "dangling symbolic link" },
        { "link loop", "モザリナ.ini", std::strerror(ELOOP) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(m_File);
        ASSERT_EQ(::symlink(c.Target, m_File.toUtf8().constData()), 0);
        ::testing::internal::CaptureStderr();
        const AppState state = Load();
        const std::string said = ::testing::internal::GetCapturedStderr();
        // Comparing everything that was written, not searching in it, is what shows that the
        // message comes once.
        EXPECT_EQ(said, "mozarina: " + m_File.toStdString() + ": " + c.Reason + "; the default settings are used\n");
        EXPECT_EQ(state.LastFolder, m_App);
        EXPECT_EQ(state.Columns, 128);
        EXPECT_EQ(state.FontSizeSetting, 5);
    }
    // The looping link must go first, since opening a file for writing follows links and would
    // fail on it.
    QFile::remove(m_File);
    PutSettings("[Section]\r\nCol_Size= 9\r\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Load().Columns, 9);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The exit's three values go into the file at once: a kill at any moment
// leaves the old ones or the new ones, and every other line.
TEST_F(SettingsTest, KillDuringSaveLeavesOldOrNew)
{
    const std::string kept = "; notes\r\n[Other]\r\nx=1\r\n";
    PutSettings(kept + "[Section]\r\nIMG_PATH=" + m_App.toStdString() + "\r\nCol_Size= 10\r\nFont_Size= 3\r\n");
    // The starting file holds the very text the child's (app, 10, 3) save produces, so over all
    // rounds just two contents are possible.
    const std::string old = Contents(m_File);
    const std::string saved
        = kept + "[Section]\r\nIMG_PATH=" + m_Pictures.toStdString() + "\r\nCol_Size= 20\r\nFont_Size= 4\r\n";
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        const pid_t pid = SaveBackAndForth();
        ASSERT_GE(pid, 0);
        ::usleep(static_cast<useconds_t>(random() % 3000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The child has been reaped by now, so nothing can write after this reading. A round
        // starts from whatever the one before left, old or new; the random delay of up to 3 ms
        // moves the kill to different moments of a save.
        const std::string now = Contents(m_File);
        ASSERT_TRUE(now == old || now == saved) << "round " << round << ": " << now;
    }
}

// Start-up reads the three values from one reading of the file: another
// copy saving meanwhile gives the old ones or the new ones, never a mix.
TEST_F(SettingsTest, LoadDuringSaveGivesOldOrNew)
{
    PutSettings("[Section]\r\nIMG_PATH=" + m_App.toStdString() + "\r\nCol_Size= 10\r\nFont_Size= 3\r\n");
    const pid_t pid = SaveBackAndForth();
    ASSERT_GE(pid, 0);
    // Mixtures are counted instead of asserted in the loop: an ASSERT would return before the kill
    // and leave the child saving forever.
    int mixed = 0;
    for (int round = 0; round < 2000 && mixed == 0; ++round) {
        const AppState state = Load();
        const bool old = state.LastFolder == m_App && state.Columns == 10 && state.FontSizeSetting == 3;
        const bool saved = state.LastFolder == m_Pictures && state.Columns == 20 && state.FontSizeSetting == 4;
        mixed += !old && !saved;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(mixed, 0);
}

TEST_F(SettingsTest, ReadOnlyFileIsLeftAlone)
{
    PutSettings("[Section]\r\nCol_Size= 10\r\n");
    // The folder stays writable, so a new file could still be moved into place; the file's own
    // missing write permission has to be enough to stop the save.
    QFile::setPermissions(m_File, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    SaveSettings(Load(), 64, 5, m_App);
    EXPECT_EQ(Contents(m_File), "[Section]\r\nCol_Size= 10\r\n");
}

TEST_F(SettingsTest, FolderExistsOnlyForFolders)
{
    // Slashes and blanks at the end do not matter, and something that exists but is a file is no
    // folder.
    EXPECT_TRUE(FolderExists(m_Pictures));
    EXPECT_TRUE(FolderExists(m_Pictures + "/"));
    EXPECT_TRUE(FolderExists(m_Pictures + "  "));
    EXPECT_TRUE(FolderExists("/"));
    EXPECT_FALSE(FolderExists(m_Temp.filePath("cat.bmp")));
    EXPECT_FALSE(FolderExists(m_Temp.filePath("gone")));
    EXPECT_FALSE(FolderExists(QString::fromUtf8("/nonexistent\xE2\x80\xAE/x")));
}

} // namespace
} // namespace mozarina
